// The test certificates, made with the openssl command so that no key is ever committed.
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "support/tls/peer_tls.hpp"

namespace peer_tls {

namespace {

// Removes the folder when the test process ends.
struct Folder {
    std::string path;
    // Every Folder that dies deletes the directory, so a copy would take it away from the one
    // still in use. The error_code overload keeps a failed removal from throwing out of the
    // destructor.
    ~Folder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

// The command goes through the shell, which is what makes the quoting, the redirection and a
// leading variable assignment work. The command's own output is discarded, so the exception
// carries only the command.
void run(const std::string& command) {
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
        throw std::runtime_error("openssl failed: " + command);
    }
}

// A CA of its own in folder/name.pem and folder/name.key.
void makeAuthority(const std::string& folder, const std::string& name) {
    run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj "
        "'/CN=formletter test CA " +
        name + "' -keyout " + folder + "/" + name + ".key -out " + folder + "/" + name + ".pem");
}

// A server certificate for `alternativeNames`, signed by the CA `authority`.
void makeServer(const std::string& folder, const std::string& name, const std::string& cn,
                const std::string& alternativeNames, const std::string& authority) {
    // ALT is set for this one command only; leaf.cnf reads it as $ENV::ALT, so one config file
    // serves every server certificate. The authority's .pem and .key must already be in the
    // folder.
    run("ALT='" + alternativeNames +
        "' openssl req -x509 -newkey ec -pkeyopt "
        "ec_paramgen_curve:P-256 -nodes -days 2 -config " +
        folder +
        "/leaf.cnf -extensions leaf "
        "-subj '/CN=" +
        cn + "' -CA " + folder + "/" + authority + ".pem -CAkey " + folder + "/" + authority +
        ".key -keyout " + folder + "/" + name + ".key -out " + folder + "/" + name + ".pem");
}

Certificates make(const std::string& folder) {
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before any openssl command reads it.
    std::ofstream(folder + "/leaf.cnf") << "[req]\ndistinguished_name = dn\nprompt = no\n"
                                           "[dn]\nCN = leaf\n"
                                           "[leaf]\nbasicConstraints = critical, CA:FALSE\n"
                                           "keyUsage = critical, digitalSignature\n"
                                           "extendedKeyUsage = serverAuth\n"
                                           "subjectAltName = $ENV::ALT\n";
    // Both authorities come first because the servers below are signed with their files. The path
    // of the untrusted one is not handed out.
    makeAuthority(folder, "trusted");
    makeAuthority(folder, "untrusted");
    makeServer(folder, "localhost", "localhost", "DNS:localhost,IP:127.0.0.1,IP:::1", "trusted");
    makeServer(folder, "other", "other.example", "DNS:other.example", "trusted");
    makeServer(folder, "stranger", "localhost", "DNS:localhost,IP:127.0.0.1", "untrusted");
    Certificates made;
    made.authority = folder + "/trusted.pem";
    made.localhost = folder + "/localhost.pem";
    made.localhostKey = folder + "/localhost.key";
    made.otherName = folder + "/other.pem";
    made.otherNameKey = folder + "/other.key";
    made.stranger = folder + "/stranger.pem";
    made.strangerKey = folder + "/stranger.key";
    return made;
}

}  // namespace

// The first call does all the work and later calls return the same object. If making the
// certificates throws, the folder stays and the next call tries again in it.
const Certificates& certificates() {
    static Folder folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "formletter-tls-XXXXXX");
        // mkdtemp writes the name it chose over the X's in place, so pattern holds the real path
        // afterwards.
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot make a folder for the test certificates");
        }
        // Returned as a temporary, which C++17 builds directly in the static; no second Folder
        // exists whose destructor would remove the directory.
        return Folder{pattern};
    }();
    static const Certificates made = make(folder.path);
    return made;
}

}  // namespace peer_tls
