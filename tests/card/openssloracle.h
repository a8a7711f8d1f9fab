// Expected cryptograms, MACs and signature checks from the `openssl` command, so that the card
// layers are measured against something other than their own crypto. Hex text in and out
// (upper case). A failing command throws std::runtime_error.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace oracle {

namespace fs = std::filesystem;

inline std::string toHex(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 0x0F]);
    }
    return out;
}

inline std::string toBytes(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// A scratch folder that lives as long as the object.
class Scratch {
public:
    Scratch() {
        std::string pattern = (fs::temp_directory_path() / "oracle.XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        dir = pattern;
    }
    ~Scratch() {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    std::string path(const std::string& name) const { return (dir / name).string(); }
    std::string write(const std::string& name, const std::string& bytes) const {
        std::ofstream(path(name), std::ios::binary) << bytes;
        return path(name);
    }
    std::string read(const std::string& name) const {
        std::ifstream in(path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    fs::path dir;
};

// Runs openssl with args, its standard output into the file `out`; the exit status.
inline int run(const std::vector<std::string>& args, const std::string& out) {
    std::vector<char*> argv;
    std::vector<std::string> all{"openssl"};
    all.insert(all.end(), args.begin(), args.end());
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "openssl", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        throw std::runtime_error("cannot start openssl");
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline void mustRun(const std::vector<std::string>& args, const std::string& out) {
    if (run(args, out) != 0)
        throw std::runtime_error("openssl failed: " + args.front());
}

// Whole blocks through `cipher` (des-ede3 or des-ede3-cbc), no padding.
inline std::string cipher(const std::string& name, const std::string& keyHex,
                          const std::string& ivHex, const std::string& dataHex, bool encrypt) {
    Scratch s;
    std::vector<std::string> args{"enc", "-" + name, "-nopad", "-K", keyHex};
    if (!encrypt)
        args.push_back("-d");
    if (!ivHex.empty()) {
        args.push_back("-iv");
        args.push_back(ivHex);
    }
    args.push_back("-in");
    args.push_back(s.write("in", toBytes(dataHex)));
    mustRun(args, s.path("out"));
    return toHex(s.read("out"));
}

inline std::string tripleDesCbc(const std::string& key24Hex, const std::string& ivHex,
                                const std::string& dataHex) {
    return cipher("des-ede3-cbc", key24Hex, ivHex, dataHex, true);
}

// Retail MAC: single-DES CBC with K1 from the vector iv, last block decrypted with K2 and
// encrypted with K3. Single DES is triple DES with the key K K K.
inline std::string retailMac(const std::string& key24Hex, const std::string& ivHex,
                             const std::string& dataHex) {
    auto single = [](const std::string& k) { return k + k + k; };
    const std::string chain =
        cipher("des-ede3-cbc", single(key24Hex.substr(0, 16)), ivHex, dataHex, true);
    const std::string last = chain.substr(chain.size() - 16);
    const std::string middle = cipher("des-ede3", single(key24Hex.substr(16, 16)), "", last, false);
    return cipher("des-ede3", single(key24Hex.substr(32, 16)), "", middle, true);
}

// A new RSA private key as DER (PKCS #8) hex.
inline std::string newRsaKey(int bits) {
    Scratch s;
    mustRun({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:" + std::to_string(bits),
             "-outform", "DER", "-out", s.path("key")},
            s.path("log"));
    return toHex(s.read("key"));
}

// The SubjectPublicKeyInfo DER hex of a private key.
inline std::string publicKeyOf(const std::string& privateDerHex) {
    Scratch s;
    mustRun({"pkey", "-inform", "DER", "-in", s.write("key", toBytes(privateDerHex)), "-pubout",
             "-outform", "DER", "-out", s.path("pub")},
            s.path("log"));
    return toHex(s.read("pub"));
}

// The modulus of a private key, as openssl prints it.
inline std::string modulusOf(const std::string& privateDerHex) {
    Scratch s;
    mustRun({"rsa", "-inform", "DER", "-in", s.write("key", toBytes(privateDerHex)), "-noout",
             "-modulus"},
            s.path("out"));
    std::string text = s.read("out");
    const std::size_t eq = text.find('=');
    text = text.substr(eq + 1);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

// The private-key operation without padding: block ^ d mod n.
inline std::string rawPrivate(const std::string& privateDerHex, const std::string& blockHex) {
    Scratch s;
    mustRun({"pkeyutl", "-decrypt", "-inkey", s.write("key", toBytes(privateDerHex)), "-keyform",
             "DER", "-pkeyopt", "rsa_padding_mode:none", "-in", s.write("in", toBytes(blockHex)),
             "-out", s.path("out")},
            s.path("log"));
    return toHex(s.read("out"));
}

// True when signatureHex is a PKCS #1 v1.5 signature over the SHA-1 hash hashHex by the key
// with this modulus and public exponent (hex, leading zeros allowed).
inline bool verifySha1Signature(const std::string& modulusHex, const std::string& exponentHex,
                                const std::string& hashHex, const std::string& signatureHex) {
    Scratch s;
    std::ofstream(s.path("key.cnf")) << "asn1=SEQUENCE:k\n[k]\nn=INTEGER:0x" << modulusHex
                                     << "\ne=INTEGER:0x" << exponentHex << "\n";
    mustRun({"asn1parse", "-genconf", s.path("key.cnf"), "-noout", "-out", s.path("rsa.der")},
            s.path("log"));
    mustRun({"rsa", "-RSAPublicKey_in", "-inform", "DER", "-in", s.path("rsa.der"), "-pubout",
             "-out", s.path("pub.pem")},
            s.path("log"));
    return run({"pkeyutl", "-verify", "-pubin", "-inkey", s.path("pub.pem"), "-pkeyopt",
                "digest:sha1", "-in", s.write("hash", toBytes(hashHex)), "-sigfile",
                s.write("sig", toBytes(signatureHex))},
               s.path("log")) == 0;
}

} // namespace oracle
