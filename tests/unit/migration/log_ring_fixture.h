// Builds ring log files of the older firmware, plain or wrapped, of any size,
// for the tests and the benchmark.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace log_ring_fixture {

struct Record {
    uint16_t level = 1;
    uint32_t time = 0;
    uint32_t event = 0;
    std::string text[6];
};

inline void Put16(std::string *s, uint32_t v)
{
    s->push_back(static_cast<char>(v & 0xFF));
    s->push_back(static_cast<char>((v >> 8) & 0xFF));
}

inline void Put32(std::string *s, uint32_t v)
{
    Put16(s, v & 0xFFFF);
    Put16(s, v >> 16);
}

inline void Set32(std::string *s, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) (*s)[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// One record with its length field.
inline std::string Bytes(const Record &r)
{
    std::string body;
    Put16(&body, r.level);
    Put32(&body, r.time);
    Put16(&body, static_cast<uint32_t>(r.text[0].size()));
    Put16(&body, static_cast<uint32_t>(r.text[1].size()));
    Put32(&body, r.event);
    for (int i = 2; i < 6; ++i) Put16(&body, static_cast<uint32_t>(r.text[i].size()));
    for (const std::string &t : r.text) body += t;
    std::string out;
    Put16(&out, static_cast<uint32_t>(body.size() + 2));
    return out + body;
}

inline std::string Header(int32_t start, int32_t end)
{
    std::string h = "VEXOLOG1";
    Put32(&h, static_cast<uint32_t>(start));
    Put32(&h, static_cast<uint32_t>(end));
    return h;
}

inline std::string Join(const std::vector<Record> &recs)
{
    std::string s;
    for (const Record &r : recs) s += Bytes(r);
    return s;
}

// Records from offset 16, then `slack` bytes of zeros (room not used yet).
inline std::string Plain(const std::vector<Record> &recs, size_t slack = 0)
{
    std::string area = Join(recs);
    std::string f = Header(16, static_cast<int32_t>(16 + area.size())) + area;
    return f + std::string(slack, '\0');
}

// A ring that wrapped: the newer records from offset 16 up to end, then
// `stale` bytes left over from overwritten records (never read), then the
// older records from start up to the end of the file.
inline std::string Wrapped(const std::vector<Record> &older, const std::vector<Record> &newer, const std::string &stale)
{
    std::string a = Join(newer);
    std::string b = Join(older);
    int32_t end = static_cast<int32_t>(16 + a.size());
    int32_t start = static_cast<int32_t>(16 + a.size() + stale.size());
    return Header(start, end) + a + stale + b;
}

// Events the shipped catalogue has, with the number of placeholders each uses.
struct MixEvent {
    uint32_t event;
    int args;
};

inline const std::vector<MixEvent> &MixEvents()
{
    static const std::vector<MixEvent> v = {
        {0x11100001, 0}, {0x11100002, 0}, {0x11100003, 1}, {0x11100010, 2}, {0x11200001, 2},
        {0x11200002, 2}, {0x11200003, 3}, {0x11300001, 1}, {0x11300002, 2}, {0x11300003, 1},
        {0x11400001, 2}, {0x11500001, 1}, {0x11500002, 2}, {0x11600001, 1}, {0x11600002, 1},
    };
    return v;
}

// Records of mixed events and levels adding up to about `bytes` bytes of
// record area (seeded, so every run builds the same file).
inline std::vector<Record> Mixed(size_t bytes, uint32_t seed = 1)
{
    std::mt19937 rng(seed);
    std::vector<Record> out;
    size_t total = 0;
    uint32_t t = 1700000000;
    static const char *const kWords[] = {"admin", "docs", "video", "192.168.1.20", "backup-nightly", "photos",
                                         "guest", "/volume1/public", "usbshare1", "SMB"};
    while (total < bytes) {
        const MixEvent &e = MixEvents()[rng() % MixEvents().size()];
        Record r;
        r.level = static_cast<uint16_t>(rng() % 4);
        t += rng() % 3;
        r.time = t;
        r.event = e.event;
        r.text[0] = "src";
        r.text[1] = kWords[rng() % 10];
        for (int i = 0; i < e.args; ++i) r.text[2 + i] = kWords[rng() % 10];
        total += Bytes(r).size();
        out.push_back(r);
    }
    return out;
}

}  // namespace log_ring_fixture
