// Many section changes in one rewrite: the result must be byte for byte what
// the one-section writers give applied one after the other (checked against
// them over random files and edit sets), the file is rewritten once or not
// at all, and a refused or failed batch leaves it as it was.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kv_test_util.h"
#include "vlibc_error.h"
#include "vlibc_section.h"
#include "vlibc_strlist.h"

using kvtest::ReadFile;
using kvtest::ScratchDir;
using kvtest::WriteFile;

namespace {

struct Edit {
    std::string name;
    std::vector<std::pair<std::string, std::string>> pairs;
    bool remove = false;
    bool add = false;
};

VLIBC_SZHASH *Hash(const Edit &e) {
    VLIBC_SZHASH *h = VLIBCSzHashAlloc(0);
    for (const auto &kv : e.pairs)
        EXPECT_GE(VLIBCSzHashSetValue(&h, kv.first.c_str(), kv.second.c_str()), 0);
    return h;
}

// What the one-section writers make of the file: the changes of existing
// sections in edit order, then the additions in edit order.
void ApplyOneByOne(const std::string &path, const std::vector<Edit> &edits, const char *format) {
    for (const Edit &e : edits) {
        if (e.remove) {
            VLIBCFileRemoveSection(path.c_str(), e.name.c_str());
            continue;
        }
        VLIBC_SZHASH *h = Hash(e);
        VLIBCFileSetSection(path.c_str(), e.name.c_str(), nullptr, h, format);
        VLIBCSzHashFree(h);
    }
    for (const Edit &e : edits) {
        if (e.remove || !e.add) continue;
        VLIBC_SZHASH *h = Hash(e);
        VLIBCFileAddSection(path.c_str(), e.name.c_str(), h, format);
        VLIBCSzHashFree(h);
    }
}

int ApplyBatch(const std::string &path, const std::vector<Edit> &edits, const char *format) {
    std::vector<VLIBC_SECTION_EDIT> v;
    std::vector<VLIBC_SZHASH *> hashes;
    for (const Edit &e : edits) {
        VLIBC_SZHASH *h = e.remove ? nullptr : Hash(e);
        hashes.push_back(h);
        v.push_back({e.name.c_str(), h, e.add ? 1 : 0, 0});
    }
    int rc = VLIBCFileEditSections(path.c_str(), v.data(), static_cast<int>(v.size()), format);
    for (VLIBC_SZHASH *h : hashes)
        VLIBCSzHashFree(h);
    return rc;
}

// A random sectioned file in the shapes the appliance's files take and the
// ones the readers must survive: repeated sections, comment lines in bodies,
// lines that begin with '[' without being headers, no final line break.
std::string RandomFile(std::mt19937 &rng) {
    static const char *const kLines[] = {
        "[a]\n",    "[b]\n",     "[c]  \n", "[d]\n",   "[a] ; note\n", "[x\n",          "\tk=\"v\"\n", "k=v\n",
        "# note\n", "; other\n", "\n",      "plain\n", "[e]\r\n",      "key = value\n", "[b]]\n",
    };
    std::string s;
    int n = static_cast<int>(rng() % 14);
    for (int i = 0; i < n; ++i)
        s += kLines[rng() % (sizeof kLines / sizeof kLines[0])];
    if (!s.empty() && 0 == rng() % 4) s.pop_back();
    return s;
}

std::vector<Edit> RandomEdits(std::mt19937 &rng) {
    std::vector<std::string> names = {"a", "b", "c", "d", "e", "f", "g"};
    std::shuffle(names.begin(), names.end(), rng);
    std::vector<Edit> edits;
    int n = static_cast<int>(rng() % 5);
    for (int i = 0; i < n; ++i) {
        Edit e;
        e.name = names[static_cast<size_t>(i)];
        e.remove = 0 == rng() % 4;
        e.add = !e.remove && 0 == rng() % 2;
        int pairs = static_cast<int>(rng() % 4);
        for (int p = 0; p < pairs; ++p)
            e.pairs.push_back({"k" + std::to_string(rng() % 5), std::to_string(rng() % 100)});
        edits.push_back(e);
    }
    return edits;
}

TEST(EditSections, SameBytesAsTheOneSectionWriters) {
    // Thousands of synced rewrites: on a memory file system where there is
    // one, so the comparison does not wait for a disk.
    char tmpl[] = "/dev/shm/vexo-section-edit.XXXXXX";
    const char *shm = mkdtemp(tmpl);
    ScratchDir fallback;
    const std::string base = nullptr != shm ? std::string(shm) : fallback.path();
    struct cleanup {
        const char *p;
        ~cleanup() {
            if (nullptr != p) kvtest::RemoveTree(p);
        }
    } c{shm};
    const std::string one = base + "/one", batch = base + "/batch";
    std::mt19937 rng(20261215);
    for (int round = 0; round < 2000; ++round) {
        const std::string content = RandomFile(rng);
        const std::vector<Edit> edits = RandomEdits(rng);
        const char *format = (0 == round % 3) ? nullptr : (1 == round % 3 ? "\t%s=%s\n" : "\t%s=\"%s\"\n");
        const bool missing = content.empty() && 0 == round % 2;
        unlink(one.c_str());
        unlink(batch.c_str());
        if (!missing) {
            WriteFile(one, content);
            WriteFile(batch, content);
        }
        ApplyOneByOne(one, edits, format);
        int rc = ApplyBatch(batch, edits, format);
        bool ok = false;
        const std::string want = ReadFile(one, &ok);
        const std::string got = ReadFile(batch);
        ASSERT_EQ(want, got) << "round " << round << " on [" << content << "]";
        ASSERT_EQ(ok, kvtest::Exists(batch)) << "round " << round;
        ASSERT_GE(rc, missing ? -1 : 0) << "round " << round;
    }
    EXPECT_EQ(std::vector<std::string>({"batch", "one"}), kvtest::ListDir(base));
}

// Hundreds of sections changed and added: one rename, nothing left beside
// the file; no change at all: the file is not even rewritten.
TEST(EditSections, ManySectionsOneRewrite) {
    ScratchDir dir;
    const std::string path = dir / "tasks.conf";
    std::string content;
    for (int i = 0; i < 300; ++i)
        content += "[t" + std::to_string(i) + "]\n\tschedule_id=\"-1\"\n";
    WriteFile(path, content, 0640);
    struct stat before;
    ASSERT_EQ(0, stat(path.c_str(), &before));

    std::vector<Edit> edits;
    for (int i = 0; i < 300; i += 2)
        edits.push_back({"t" + std::to_string(i), {{"schedule_id", std::to_string(i)}}});
    edits.push_back({"new", {{"k", "v"}}, false, true});
    ASSERT_EQ(151, ApplyBatch(path, edits, "\t%s=\"%s\"\n"));
    struct stat after;
    ASSERT_EQ(0, stat(path.c_str(), &after));
    EXPECT_NE(before.st_ino, after.st_ino);
    EXPECT_EQ(0640u, after.st_mode & 07777);
    std::string want;
    for (int i = 0; i < 300; ++i) {
        want += "[t" + std::to_string(i) + "]\n\tschedule_id=\"" + (0 == i % 2 ? std::to_string(i) : "-1") + "\"\n";
    }
    want += "[new]\n\tk=\"v\"\n";
    EXPECT_EQ(want, ReadFile(path));
    EXPECT_EQ(std::vector<std::string>({"tasks.conf"}), kvtest::ListDir(dir.path()));

    // Nothing to change: untouched (same inode), 0 edits done.
    ASSERT_EQ(0, ApplyBatch(path, {{"absent", {{"k", "v"}}}, {"gone", {}, true}}, nullptr));
    struct stat again;
    ASSERT_EQ(0, stat(path.c_str(), &again));
    EXPECT_EQ(after.st_ino, again.st_ino);
}

TEST(EditSections, RefusalsAndFailuresLeaveTheFileUnchanged) {
    ScratchDir dir;
    const std::string path = dir / "f.conf";
    const std::string content = "[a]\nk=v\n[b]\nk=w\n";
    WriteFile(path, content);
    // Two edits of one section, a format without "%s=%s", a null name.
    EXPECT_EQ(-1, ApplyBatch(path, {{"a", {{"k", "1"}}}, {"b", {}}, {"a", {}, true}}, nullptr));
    EXPECT_EQ(VLIBC_ERR_BAD_ARGUMENT, VLIBCErrGet());
    EXPECT_EQ(-1, ApplyBatch(path, {{"a", {{"k", "1"}}}}, "%s:%s\n"));
    VLIBC_SECTION_EDIT nullName{nullptr, nullptr, 0, 0};
    EXPECT_EQ(-1, VLIBCFileEditSections(path.c_str(), &nullName, 1, nullptr));
    // A value that would add a line of its own.
    EXPECT_EQ(-1, ApplyBatch(path, {{"b", {{"k", "1"}}}, {"a", {{"k", "x\ny"}}}}, nullptr));
    EXPECT_EQ(content, ReadFile(path));
    // A missing file that no edit adds to.
    EXPECT_EQ(-1, ApplyBatch(dir / "missing", {{"a", {{"k", "1"}}}}, nullptr));
    EXPECT_EQ(VLIBC_ERR_OPEN, VLIBCErrGet());
    EXPECT_FALSE(kvtest::Exists(dir / "missing"));

    // The write itself fails (file size limit): old content, no leftovers.
    KV_REQUIRE_FORK();
    std::string big;
    for (int i = 0; i < 200; ++i)
        big += "[s" + std::to_string(i) + "]\nk=" + std::string(40, 'v') + "\n";
    WriteFile(path, big);
    int rc = kvtest::RunInChild([&] {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit rl = {4096, 4096};
        setrlimit(RLIMIT_FSIZE, &rl);
        std::vector<Edit> edits;
        for (int i = 0; i < 200; ++i)
            edits.push_back({"s" + std::to_string(i), {{"k", std::string(50, 'n')}}});
        return -1 == ApplyBatch(path, edits, nullptr) && VLIBC_ERR_WRITE == VLIBCErrGet() ? 0 : 1;
    });
    EXPECT_EQ(0, rc);
    EXPECT_EQ(big, ReadFile(path));
    EXPECT_EQ(std::vector<std::string>({"f.conf"}), kvtest::ListDir(dir.path()));
}

// The pairs of a hash as the section writer lays them out.
std::string Dump(VLIBC_SZHASH *h) {
    char *buf = nullptr;
    size_t len = 0;
    FILE *mem = open_memstream(&buf, &len);
    EXPECT_NE(nullptr, mem);
    if (nullptr == mem) return "";
    EXPECT_EQ(0, VLIBCSzHash2File(mem, nullptr, h, nullptr));
    fclose(mem);
    std::string s(buf, len);
    free(buf);
    return s;
}

// Many sections read at once hold what one read per section gives: first
// section of a name, later pairs of a key winning, bodies ended by any line
// that begins with '[', names asked for twice or missing.
TEST(GetSections, SameAsOneReadPerSection) {
    ScratchDir dir;
    const std::string path = dir / "f.conf";
    std::mt19937 rng(20261216);
    const char *const kNames[] = {"a", "b", "c", "d", "e", "f", "b]", "", "x"};
    for (int round = 0; round < 1000; ++round) {
        WriteFile(path, RandomFile(rng));
        std::vector<const char *> names;
        int n = static_cast<int>(rng() % 7);
        for (int i = 0; i < n; ++i)
            names.push_back(kNames[rng() % (sizeof kNames / sizeof kNames[0])]);
        std::vector<VLIBC_SZHASH *> batch;
        for (int i = 0; i < n; ++i) {
            batch.push_back(VLIBCSzHashAlloc(0));
            // A pair already there stays unless the section sets it.
            ASSERT_GE(VLIBCSzHashSetValue(&batch.back(), "k1", "old"), 0);
        }
        ASSERT_EQ(0, VLIBCFileGetSections(path.c_str(), names.data(), n, batch.data())) << "round " << round;
        for (int i = 0; i < n; ++i) {
            VLIBC_SZHASH *one = VLIBCSzHashAlloc(0);
            ASSERT_GE(VLIBCSzHashSetValue(&one, "k1", "old"), 0);
            ASSERT_GE(VLIBCFileGetSection(path.c_str(), names[static_cast<size_t>(i)], &one), 0);
            EXPECT_EQ(Dump(one), Dump(batch[static_cast<size_t>(i)]))
                << "round " << round << " section [" << names[static_cast<size_t>(i)] << "] of [" << ReadFile(path)
                << "]";
            EXPECT_EQ(one->nRecords, batch[static_cast<size_t>(i)]->nRecords);
            VLIBCSzHashFree(one);
            VLIBCSzHashFree(batch[static_cast<size_t>(i)]);
        }
    }
}

TEST(GetSections, Refusals) {
    ScratchDir dir;
    const std::string path = dir / "f.conf";
    WriteFile(path, "[a]\nk=v\n");
    VLIBC_SZHASH *h = VLIBCSzHashAlloc(0);
    const char *names[] = {"a", nullptr};
    EXPECT_EQ(-1, VLIBCFileGetSections((dir / "missing").c_str(), names, 1, &h));
    EXPECT_EQ(VLIBC_ERR_OPEN, VLIBCErrGet());
    EXPECT_EQ(-1, VLIBCFileGetSections(nullptr, names, 1, &h));
    EXPECT_EQ(VLIBC_ERR_BAD_ARGUMENT, VLIBCErrGet());
    EXPECT_EQ(-1, VLIBCFileGetSections(path.c_str(), names, -1, &h));
    EXPECT_EQ(-1, VLIBCFileGetSections(path.c_str(), names + 1, 1, &h));
    VLIBC_SZHASH *none = nullptr;
    EXPECT_EQ(-1, VLIBCFileGetSections(path.c_str(), names, 1, &none));
    EXPECT_EQ(VLIBC_ERR_BAD_ARGUMENT, VLIBCErrGet());
    EXPECT_EQ(0, h->nRecords);
    EXPECT_EQ(0, VLIBCFileGetSections(path.c_str(), names, 0, nullptr));
    EXPECT_EQ(0, VLIBCFileGetSections(path.c_str(), names, 1, &h));
    EXPECT_STREQ("v", VLIBCSzHashGetValue(h, "k"));
    VLIBCSzHashFree(h);
}

}  // namespace
