// Signed update packages: the running firmware's check of a package
// directory against a signed manifest before anything from it runs.
//
// The manifest ("manifest.vexo", beside the package's files) is text, one
// record per line ending in "\n":
//
//   vexo-manifest 1
//   version UNIQUE MAJOR.MINOR.PHASE.BUILD
//   dir NAME
//   file SIZE SHA256 NAME
//
// The first two lines come first, in that order; then one "dir" or "file"
// record per entry of the package directory, by name in strictly increasing
// byte order (so no name twice). SIZE is decimal, SHA256 64 lower-case hex
// digits, NAME the rest of the line: printable ASCII (spaces allowed, as in
// "RedBoot Config"), never "." or "..", and one "/" at most, after the name
// of a "dir" record listed before it ("packages/x.spk"). "manifest.vexo.sig"
// holds the 64-byte Ed25519 signature over the manifest's exact bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr const char *UPDT_MANIFEST_NAME = "manifest.vexo";
inline constexpr const char *UPDT_SIGNATURE_NAME = "manifest.vexo.sig";
inline constexpr const char *UPDT_KEY_DIR = "/usr/vexo/etc/update-keys";
// The descriptor of the verified manifest handed to the package's updater.
inline constexpr const char *UPDT_MANIFEST_FD_ENV = "VEXO_MANIFEST_FD";

enum : uint32_t {
    UPDT_MANIFEST_MAX = 128 * 1024,  // bytes of a manifest (room for every entry)
    UPDT_MANIFEST_ENTRIES_MAX = 1024,
    UPDT_NAME_MAX = 255,  // bytes of one NAME
    UPDT_SIGNATURE_SIZE = 64,
    UPDT_KEYS_MAX = 16,        // trusted keys read
    UPDT_KEY_FILE_MAX = 4096,  // bytes of one key file
    UPDT_REFUSED_RESULT = 13,  // result code of a refused package ("error_patch")
};

struct UPDT_MANIFEST_ENTRY {
    std::string name;  // "NAME" or "DIR/NAME"
    bool isDir = false;
    uint64_t size = 0;
    uint8_t sha256[32] = {};
};

struct UPDT_MANIFEST {
    std::string unique;
    int major = 0, minor = 0, phase = 0, build = 0;
    std::vector<UPDT_MANIFEST_ENTRY> entries;  // sorted by name
};

// Parses manifest bytes strictly. Returns 0, or -1 with the reason in reason.
int UPDTParseManifest(const char *data, size_t len, UPDT_MANIFEST *m, std::string *reason);

// The entry named name, or null.
const UPDT_MANIFEST_ENTRY *UPDTManifestFind(const UPDT_MANIFEST &m, const std::string &name);

// Reads the trusted keys of keyDir into keys (EVP_PKEY *, freed with
// UPDTFreeKeys). Returns the number of keys (0: none installed, the
// directory missing or empty), or -1 with the reason when the directory or
// a key file is not root's own, not safe or not an Ed25519 public key.
int UPDTLoadTrustedKeys(const char *keyDir, std::vector<void *> *keys, std::string *reason);
void UPDTFreeKeys(std::vector<void *> *keys);

// What a verified package hands on.
struct UPDT_VERIFIED {
    std::string manifest;  // the verified manifest's bytes
    UPDT_MANIFEST parsed;
    int fdUpdater = -1;  // sealed in-memory copy of the verified "updater"
};

// Checks the package directory dirFd against keys: the signature over the
// manifest by one of them, then each listed file (opened relative to its
// directory without following links, regular, its size and SHA-256 taken
// through that descriptor), and no entry the manifest does not list.
// Returns 0 (out filled; the caller closes out->fdUpdater), or -1 with the
// reason in reason.
int UPDTVerifyPackage(int dirFd, const std::vector<void *> &keys, UPDT_VERIFIED *out, std::string *reason);
