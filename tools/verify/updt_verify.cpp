// The signed-package check. Everything here reads input another user may
// have written (the package directory); the trusted keys are root's.
#include "updt_verify.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "vlibc_guard.h"
#include "vlibc_io.h"

namespace {

// READ_CHUNK sizes the buffer CheckFile reads through, and MAX_VERSION_FIELD caps each version
// number so it fits an int.
enum : uint32_t {
    READ_CHUNK = 256 * 1024,
    MAX_VERSION_FIELD = 1000000,
};

// Formats the current errno, so it has to be called before any other call can change errno.
std::string Errno(const char *what, const std::string &name) {
    char buf[512];
    snprintf(buf, sizeof(buf), "%s \"%s\": errno = %d, %s", what, name.c_str(), errno, strerror(errno));
    return buf;
}

// Accepts one path component of 1 to UPDT_NAME_MAX printable ASCII bytes, neither "." nor "..": "a
// b" passes, while "a/b" and a name containing a tab fail.
bool ValidComponent(const std::string &c) {
    if (c.empty() || c.size() > UPDT_NAME_MAX || c == "." || c == "..") {
        return false;
    }
    return std::all_of(c.begin(), c.end(), [](char ch) { return ch >= 0x20 && ch <= 0x7e && ch != '/'; });
}

// Only canonical decimal is accepted: no sign, no leading zero except "0" itself, and at most 19
// digits, so n * 10 + digit stays below 10^19, which fits in 64 bits without overflow.
bool ParseU64(const std::string &s, uint64_t *v) {
    if (s.empty() || s.size() > 19 || (s.size() > 1 && s[0] == '0')) {
        return false;
    }
    uint64_t n = 0;
    for (char ch : s) {
        if (ch < '0' || ch > '9') {
            return false;
        }
        n = n * 10 + static_cast<uint64_t>(ch - '0');
    }
    *v = n;
    return true;
}

// Only lowercase hex digits count; an uppercase one gives -1, so manifest hashes must be written
// in lowercase.
int HexNibble(char ch) {
    if (ch >= '0' && ch <= '9') {
        return ch - '0';
    }
    if (ch >= 'a' && ch <= 'f') {
        return ch - 'a' + 10;
    }
    return -1;
}

// Requires exactly four dot-separated fields, the last running to the end, so "1.2.3.4.5" fails
// because "4.5" is not a number; fields parsed before a failure are already stored in m.
bool ParseVersion(const std::string &s, UPDT_MANIFEST *m) {
    int *fields[4] = {&m->major, &m->minor, &m->phase, &m->build};
    size_t pos = 0;
    for (int i = 0; i < 4; i++) {
        size_t end = (i == 3) ? s.size() : s.find('.', pos);
        if (end == std::string::npos) {
            return false;
        }
        uint64_t v = 0;
        if (!ParseU64(s.substr(pos, end - pos), &v) || v > MAX_VERSION_FIELD) {
            return false;
        }
        *fields[i] = static_cast<int>(v);
        pos = end + 1;
    }
    return true;
}

// Reads a small file of a directory (no link followed, regular, at most max
// bytes) whole.
int ReadSmall(int dirFd, const char *name, size_t max, std::string *data, std::string *reason) {
    struct stat st {};
    VLIBCFdGuard fd(VLIBCFileOpenChecked(dirFd, name, O_RDONLY, 0, S_IFREG, 0, &st));
    if (fd.fd < 0) {
        *reason = Errno("cannot open", name);
        return -1;
    }
    if (static_cast<uint64_t>(st.st_size) > max) {
        *reason = std::string("too large: \"") + name + "\"";
        return -1;
    }
    // One byte more than fstat reported is requested, so a file that grew after the stat can be
    // told apart. Example: with max 64 and a 64-byte file, reading 65 bytes means it grew.
    data->assign(static_cast<size_t>(st.st_size) + 1, '\0');
    ssize_t got = VLIBCReadFull(fd.fd, data->data(), data->size());
    if (got < 0) {
        *reason = Errno("cannot read", name);
        return -1;
    }
    // Only growth past max is refused; a file that grew within the limit is kept at the length
    // actually read.
    if (static_cast<size_t>(got) > max) {
        *reason = std::string("grew while read: \"") + name + "\"";
        return -1;
    }
    data->resize(static_cast<size_t>(got));
    return 0;
}

// Hashes one listed file through the descriptor it opens, copying it to
// copyFd as well when that is given.
int CheckFile(int dirFd, const std::string &leaf, const UPDT_MANIFEST_ENTRY &e, int copyFd, std::vector<char> *buf,
              std::string *reason) {
    struct stat st {};
    VLIBCFdGuard fd(VLIBCFileOpenChecked(dirFd, leaf.c_str(), O_RDONLY, 0, S_IFREG, 0, &st));
    if (fd.fd < 0) {
        *reason = Errno("cannot open", e.name);
        return -1;
    }
    if (static_cast<uint64_t>(st.st_size) != e.size) {
        *reason = "size differs from the manifest: \"" + e.name + "\"";
        return -1;
    }
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    if (ctx == nullptr || EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(ctx);
        *reason = "no SHA-256";
        return -1;
    }
    uint64_t total = 0;
    int rc = 0;
    for (;;) {
        ssize_t n = VLIBCReadFull(fd.fd, buf->data(), buf->size());
        if (n < 0) {
            *reason = Errno("cannot read", e.name);
            rc = -1;
            break;
        }
        if (n == 0) {
            break;
        }
        total += static_cast<uint64_t>(n);
        // A file that grows after the stat ends the loop here, and the total check below then
        // rejects it.
        if (total > e.size) {
            break;  // grew: judged below, never hashed past its size
        }
        EVP_DigestUpdate(ctx, buf->data(), static_cast<size_t>(n));
        if (copyFd >= 0 && VLIBCWriteAll(copyFd, buf->data(), static_cast<size_t>(n)) != 0) {
            *reason = Errno("cannot copy", e.name);
            EVP_MD_CTX_free(ctx);
            return -1;
        }
    }
    uint8_t md[EVP_MAX_MD_SIZE];
    unsigned int mdLen = 0;
    // The context is finalized and freed on the read-error path too, so it is released in one
    // place.
    EVP_DigestFinal_ex(ctx, md, &mdLen);
    EVP_MD_CTX_free(ctx);
    if (rc != 0) {
        return -1;
    }
    if (total != e.size) {
        *reason = "size differs from the manifest: \"" + e.name + "\"";
        return -1;
    }
    // The full 32-byte digest must equal the manifest's.
    if (mdLen != sizeof(e.sha256) || memcmp(md, e.sha256, sizeof(e.sha256)) != 0) {
        *reason = "SHA-256 differs from the manifest: \"" + e.name + "\"";
        return -1;
    }
    return 0;
}

// Every entry of a directory must be listed (prefix "" at the top, where the
// manifest and its signature are the two unlisted names).
int CheckNoExtra(int dirFd, const UPDT_MANIFEST &m, const std::string &prefix, std::string *reason) {
    // The descriptor is duplicated because closedir also closes the descriptor behind the stream,
    // which leaves the caller's dirFd open; rewinddir starts the listing from the first entry.
    int dup = fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
    if (dup < 0) {
        *reason = Errno("cannot list", prefix.empty() ? "." : prefix);
        return -1;
    }
    DIR *d = fdopendir(dup);
    if (d == nullptr) {
        close(dup);
        *reason = Errno("cannot list", prefix.empty() ? "." : prefix);
        return -1;
    }
    rewinddir(d);
    int rc = 0;
    uint32_t seen = 0;
    for (struct dirent *de = readdir(d); de != nullptr; de = readdir(d)) {
        std::string name = de->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        // The cap allows the manifest's maximum number of entries plus the two unlisted top-level
        // names.
        if (++seen > UPDT_MANIFEST_ENTRIES_MAX + 2) {
            *reason = "too many entries in the package directory";
            rc = -1;
            break;
        }
        if (prefix.empty() && (name == UPDT_MANIFEST_NAME || name == UPDT_SIGNATURE_NAME)) {
            continue;
        }
        // Names are looked up with the prefix, for example "boot/" + "zImage" as "boot/zImage".
        if (UPDTManifestFind(m, prefix + name) == nullptr) {
            *reason = "file not in the manifest: \"" + prefix + name + "\"";
            rc = -1;
            break;
        }
    }
    closedir(d);
    return rc;
}

}  // namespace

// Lines are "vexo-manifest 1", then "version UNIQUE A.B.C.D", then "dir NAME" or "file SIZE HEX
// NAME" records; every line needs its newline, and names must rise strictly so UPDTManifestFind
// can binary search.
int UPDTParseManifest(const char *data, size_t len, UPDT_MANIFEST *m, std::string *reason) {
    *m = UPDT_MANIFEST();
    if (len > UPDT_MANIFEST_MAX) {
        *reason = "manifest too large";
        return -1;
    }
    size_t pos = 0;
    uint32_t lineNo = 0;
    while (pos < len) {
        const char *nl = static_cast<const char *>(memchr(data + pos, '\n', len - pos));
        if (nl == nullptr) {
            *reason = "manifest line without a newline";
            return -1;
        }
        std::string line(data + pos, static_cast<size_t>(nl - (data + pos)));
        pos = static_cast<size_t>(nl - data) + 1;
        lineNo++;
        char where[64];
        snprintf(where, sizeof(where), "manifest line %u", lineNo);
        if (lineNo == 1) {
            if (line != "vexo-manifest 1") {
                *reason = std::string(where) + ": not a manifest of format 1";
                return -1;
            }
            continue;
        }
        if (lineNo == 2) {
            size_t sp1 = line.find(' ');
            size_t sp2 = (sp1 == std::string::npos) ? sp1 : line.find(' ', sp1 + 1);
            // The version record must contain exactly two spaces: the keyword, the unique and the
            // version.
            if (sp1 == std::string::npos || line.compare(0, sp1, "version") != 0 || sp2 == std::string::npos ||
                line.find(' ', sp2 + 1) != std::string::npos) {
                *reason = std::string(where) + ": no version record";
                return -1;
            }
            m->unique = line.substr(sp1 + 1, sp2 - sp1 - 1);
            // The unique must be 1 to 63 bytes long.
            if (m->unique.empty() || m->unique.size() > 63 || !ParseVersion(line.substr(sp2 + 1), m)) {
                *reason = std::string(where) + ": bad version record";
                return -1;
            }
            continue;
        }
        if (m->entries.size() >= UPDT_MANIFEST_ENTRIES_MAX) {
            *reason = "too many manifest entries";
            return -1;
        }
        UPDT_MANIFEST_ENTRY e;
        std::string name;
        if (line.compare(0, 4, "dir ") == 0) {
            e.isDir = true;
            name = line.substr(4);
        } else if (line.compare(0, 5, "file ") == 0) {
            size_t sp = line.find(' ', 5);
            // The line must hold 64 hex digits after the size, then a space and at least one more
            // byte; an empty name is caught later by ValidComponent.
            if (sp == std::string::npos || sp + 1 + 64 + 1 > line.size() || line[sp + 1 + 64] != ' ' ||
                !ParseU64(line.substr(5, sp - 5), &e.size)) {
                *reason = std::string(where) + ": bad file record";
                return -1;
            }
            for (int i = 0; i < 32; i++) {
                int hi = HexNibble(line[sp + 1 + 2 * i]);
                int lo = HexNibble(line[sp + 2 + 2 * i]);
                if (hi < 0 || lo < 0) {
                    *reason = std::string(where) + ": bad SHA-256";
                    return -1;
                }
                e.sha256[i] = static_cast<uint8_t>(hi << 4 | lo);
            }
            name = line.substr(sp + 1 + 64 + 1);
        } else {
            *reason = std::string(where) + ": unknown record";
            return -1;
        }
        // A name is either top level or one level below a directory record already parsed; the
        // part after the slash must hold no further '/', and a directory may not itself be nested.
        size_t slash = name.find('/');
        if (slash == std::string::npos) {
            if (!ValidComponent(name) || name == UPDT_MANIFEST_NAME || name == UPDT_SIGNATURE_NAME) {
                *reason = std::string(where) + ": bad name";
                return -1;
            }
        } else {
            std::string dir = name.substr(0, slash);
            const UPDT_MANIFEST_ENTRY *parent = UPDTManifestFind(*m, dir);
            if (e.isDir || !ValidComponent(dir) || !ValidComponent(name.substr(slash + 1)) || parent == nullptr ||
                !parent->isDir) {
                *reason = std::string(where) + ": bad name";
                return -1;
            }
        }
        // Comparing with the previous name rejects both duplicates and disorder; the std::string
        // comparison orders names byte by byte.
        if (!m->entries.empty() && !(m->entries.back().name < name)) {
            *reason = std::string(where) + ": names out of order or listed twice";
            return -1;
        }
        e.name = name;
        m->entries.push_back(e);
    }
    if (lineNo < 2) {
        *reason = "manifest without its version record";
        return -1;
    }
    return 0;
}

// Binary search that relies on the ascending order UPDTParseManifest enforces.
const UPDT_MANIFEST_ENTRY *UPDTManifestFind(const UPDT_MANIFEST &m, const std::string &name) {
    auto it = std::lower_bound(m.entries.begin(), m.entries.end(), name,
                               [](const UPDT_MANIFEST_ENTRY &e, const std::string &n) { return e.name < n; });
    return (it != m.entries.end() && it->name == name) ? &*it : nullptr;
}

// Each pointer owns an EVP_PKEY that is freed here, and the vector is left empty.
void UPDTFreeKeys(std::vector<void *> *keys) {
    for (void *k : *keys) {
        EVP_PKEY_free(static_cast<EVP_PKEY *>(k));
    }
    keys->clear();
}

// Returns the number of keys loaded, 0 when the directory does not exist, or -1 with keys emptied;
// the directory and each key must be owned by root and unwritable by group and others.
int UPDTLoadTrustedKeys(const char *keyDir, std::vector<void *> *keys, std::string *reason) {
    UPDTFreeKeys(keys);
    struct stat st {};
    VLIBCFdGuard dir(VLIBCFileOpenChecked(AT_FDCWD, keyDir, O_RDONLY | O_DIRECTORY, 0, S_IFDIR, 0, &st));
    if (dir.fd < 0) {
        if (errno == ENOENT) {
            return 0;
        }
        *reason = Errno("cannot open the key directory", keyDir);
        return -1;
    }
    if (st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        *reason = std::string("key directory not root's own or writable by others: \"") + keyDir + "\"";
        return -1;
    }
    int dup = fcntl(dir.fd, F_DUPFD_CLOEXEC, 0);
    DIR *d = (dup < 0) ? nullptr : fdopendir(dup);
    if (d == nullptr) {
        if (dup >= 0) {
            close(dup);
        }
        *reason = Errno("cannot list the key directory", keyDir);
        return -1;
    }
    std::vector<std::string> names;
    for (struct dirent *de = readdir(d); de != nullptr; de = readdir(d)) {
        // Names starting with '.' are skipped, and the rest are sorted so the keys always load in
        // the same order.
        if (de->d_name[0] == '.') {
            continue;  // ".", ".." and hidden files are no keys
        }
        if (names.size() >= UPDT_KEYS_MAX) {
            closedir(d);
            *reason = "too many files in the key directory";
            return -1;
        }
        names.emplace_back(de->d_name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    for (const std::string &name : names) {
        // Its owner and mode are checked on the descriptor the key is read from.
        struct stat ks {};
        VLIBCFdGuard fd(VLIBCFileOpenChecked(dir.fd, name.c_str(), O_RDONLY, 0, S_IFREG, 0, &ks));
        if (fd.fd < 0) {
            *reason = Errno("cannot open the key", name);
            UPDTFreeKeys(keys);
            return -1;
        }
        if (ks.st_uid != 0 || (ks.st_mode & (S_IWGRP | S_IWOTH)) != 0 || ks.st_size > UPDT_KEY_FILE_MAX) {
            *reason = "key file not a small regular file of root's, unwritable by others: \"" + name + "\"";
            UPDTFreeKeys(keys);
            return -1;
        }
        // Sized from the stat and trimmed to what was read when the file turned out shorter.
        std::string pem(static_cast<size_t>(ks.st_size), '\0');
        ssize_t got = VLIBCReadFull(fd.fd, pem.data(), pem.size());
        if (got < 0) {
            *reason = Errno("cannot read the key", name);
            UPDTFreeKeys(keys);
            return -1;
        }
        pem.resize(static_cast<size_t>(got));
        BIO *bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
        EVP_PKEY *key = (bio == nullptr) ? nullptr : PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
        BIO_free(bio);
        if (key == nullptr || EVP_PKEY_get_id(key) != EVP_PKEY_ED25519) {
            EVP_PKEY_free(key);
            *reason = "not an Ed25519 public key: \"" + name + "\"";
            UPDTFreeKeys(keys);
            return -1;
        }
        keys->push_back(key);
    }
    return static_cast<int>(keys->size());
}

// The signature is checked over the raw manifest bytes before parsing, so the parser only sees
// signed input; every listed file is hashed, and the updater's bytes are returned as a sealed
// memfd.
int UPDTVerifyPackage(int dirFd, const std::vector<void *> &keys, UPDT_VERIFIED *out, std::string *reason) {
    out->manifest.clear();
    out->fdUpdater = -1;
    std::string manifest;
    std::string sig;
    if (ReadSmall(dirFd, UPDT_MANIFEST_NAME, UPDT_MANIFEST_MAX, &manifest, reason) != 0) {
        *reason = "unsigned package: " + *reason;
        return -1;
    }
    // The signature file must be exactly UPDT_SIGNATURE_SIZE bytes long.
    if (ReadSmall(dirFd, UPDT_SIGNATURE_NAME, UPDT_SIGNATURE_SIZE, &sig, reason) != 0 ||
        sig.size() != UPDT_SIGNATURE_SIZE) {
        *reason = "unsigned package: no 64-byte signature";
        return -1;
    }
    bool good = false;
    // Ed25519 uses the one-shot EVP_DigestVerify with no separate digest; an empty key list leaves
    // good false, so the package is refused.
    for (void *k : keys) {
        EVP_MD_CTX *ctx = EVP_MD_CTX_new();
        if (ctx != nullptr && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, static_cast<EVP_PKEY *>(k)) == 1 &&
            EVP_DigestVerify(ctx, reinterpret_cast<const uint8_t *>(sig.data()), sig.size(),
                             reinterpret_cast<const uint8_t *>(manifest.data()), manifest.size()) == 1) {
            good = true;
        }
        EVP_MD_CTX_free(ctx);
        if (good) {
            break;
        }
    }
    if (!good) {
        *reason = "signature not made by a trusted key";
        return -1;
    }
    UPDT_MANIFEST m;
    if (UPDTParseManifest(manifest.data(), manifest.size(), &m, reason) != 0) {
        return -1;
    }
    const UPDT_MANIFEST_ENTRY *up = UPDTManifestFind(m, "updater");
    if (up == nullptr || up->isDir) {
        *reason = "manifest lists no \"updater\"";
        return -1;
    }
    if (CheckNoExtra(dirFd, m, "", reason) != 0) {
        return -1;
    }
    // Sealing has to be allowed when the memfd is created for the seals added at the end.
    VLIBCFdGuard copy(memfd_create("updater", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (copy.fd < 0) {
        *reason = Errno("cannot make the copy of", "updater");
        return -1;
    }
    std::vector<char> buf(READ_CHUNK);
    // sub holds the directory most recently listed; each reset closes the previous one.
    VLIBCFdGuard sub;
    std::string subName;
    for (const UPDT_MANIFEST_ENTRY &e : m.entries) {
        if (e.isDir) {
            sub.reset(VLIBCFileOpenChecked(dirFd, e.name.c_str(), O_RDONLY | O_DIRECTORY, 0, S_IFDIR, 0, nullptr));
            subName = e.name;
            if (sub.fd < 0) {
                *reason = Errno("cannot open the directory", e.name);
                return -1;
            }
            if (CheckNoExtra(sub.fd, m, e.name + "/", reason) != 0) {
                return -1;
            }
            continue;
        }
        size_t slash = e.name.find('/');
        int parent = dirFd;
        std::string leaf = e.name;
        if (slash != std::string::npos) {
            // Sorted order puts a directory's files right after its record.
            if (sub.fd < 0 || e.name.compare(0, slash, subName) != 0) {
                *reason = "manifest entry outside its directory: \"" + e.name + "\"";
                return -1;
            }
            parent = sub.fd;
            leaf = e.name.substr(slash + 1);
        }
        // Only the updater entry is copied while it is hashed, so the memfd holds exactly the
        // verified bytes.
        if (CheckFile(parent, leaf, e, (&e == up) ? copy.fd : -1, &buf, reason) != 0) {
            return -1;
        }
    }
    // Mode 0500 and the four seals fix the copy: it can no longer be shrunk, grown, written or
    // resealed.
    if (fchmod(copy.fd, 0500) != 0 ||
        fcntl(copy.fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
        *reason = Errno("cannot seal the copy of", "updater");
        return -1;
    }
    out->manifest = manifest;
    out->parsed = m;
    // release hands the descriptor to the caller, who must close it; on every earlier return the
    // guard closes it and fdUpdater stays -1.
    out->fdUpdater = copy.release();
    return 0;
}
