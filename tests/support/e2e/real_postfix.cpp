#include "support/e2e/real_postfix.hpp"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <tuple>

extern char** environ;

namespace {

namespace fs = std::filesystem;

const char* const postfixCommand = "/usr/sbin/postfix";
const std::string hostName = "mail.example.org";
constexpr int commandLimitMs = 30000;
constexpr int stopLimitMs = 10000;
constexpr int pollMs = 20;

// The fixture's own main.cf; Options::parameters come after it. $root stands for the folder.
const char* const mainTemplate = R"(compatibility_level = 3.6
queue_directory = $root/queue
data_directory = $root/data
mail_owner = postfix
setgid_group = postdrop
myhostname = $hostname
mydomain = example.org
myorigin = example.org
mydestination = example.org
mynetworks = 127.0.0.0/8
inet_interfaces = 127.0.0.1
inet_protocols = ipv4
biff = no
maillog_file = $root/maillog
maillog_file_prefixes = $root
alias_maps =
alias_database =
local_recipient_maps =
local_transport = virtual
virtual_mailbox_domains =
virtual_mailbox_base = $root
virtual_mailbox_maps = static:Maildir/
virtual_uid_maps = static:65534
virtual_gid_maps = static:65534
postscreen_access_list =
postscreen_greet_action = enforce
postscreen_greet_wait = 1s
postscreen_cache_map =
)";

// No daemon is chrooted: a chroot would need copies of the system's files in the queue.
const char* const masterServices =
    R"(smtp      inet  n       -       n       -       1       postscreen
smtpd     pass  -       -       n       -       -       smtpd
dnsblog   unix  -       -       n       -       0       dnsblog
tlsproxy  unix  -       -       n       -       0       tlsproxy
pickup    unix  n       -       n       60      1       pickup
cleanup   unix  n       -       n       -       0       cleanup
qmgr      unix  n       -       n       300     1       qmgr
tlsmgr    unix  -       -       n       1000?   1       tlsmgr
rewrite   unix  -       -       n       -       -       trivial-rewrite
bounce    unix  -       -       n       -       0       bounce
defer     unix  -       -       n       -       0       bounce
trace     unix  -       -       n       -       0       bounce
verify    unix  -       -       n       -       1       verify
flush     unix  n       -       n       1000?   0       flush
proxymap  unix  -       -       n       -       -       proxymap
proxywrite unix -       -       n       -       1       proxymap
smtp      unix  -       -       n       -       -       smtp
relay     unix  -       -       n       -       -       smtp
showq     unix  n       -       n       -       -       showq
error     unix  -       -       n       -       -       error
retry     unix  -       -       n       -       -       error
discard   unix  -       -       n       -       -       discard
virtual   unix  -       n       n       -       -       virtual
anvil     unix  -       -       n       -       1       anvil
scache    unix  -       -       n       -       1       scache
postlog   unix-dgram n  -       n       -       1       postlogd
)";

std::string contentOf(const fs::path& file) {
    std::ifstream stream(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

void writeFile(const fs::path& file, const std::string& content, fs::perms mode) {
    std::ofstream stream(file, std::ios::binary | std::ios::trunc);
    stream << content;
    stream.close();
    if (!stream) {
        throw std::runtime_error("cannot write " + file.string());
    }
    fs::permissions(file, mode);
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

void changeOwner(const fs::path& path, const char* user, const char* group) {
    const passwd* account = ::getpwnam(user);
    const ::group* team = group != nullptr ? ::getgrnam(group) : nullptr;
    if (account == nullptr ||
        ::chown(path.c_str(), account->pw_uid, team != nullptr ? team->gr_gid : -1) != 0) {
        throw std::runtime_error("cannot give " + path.string() + " to " + user);
    }
}

struct CommandRun {
    int status = -1;  // the exit status, -1 when it was killed at the limit or did not start
    std::string output;
};

// Appends what the terminal holds now, without waiting.
void drain(int terminal, std::string& output) {
    char buffer[4096];
    for (ssize_t count; (count = ::read(terminal, buffer, sizeof buffer)) > 0;) {
        output.append(buffer, static_cast<std::size_t>(count));
    }
}

// Runs `postfix -c config verb`, waiting at most the command limit. Its standard output and
// error are a pseudo-terminal: the postfix command reports a fault of its own (a bad main.cf
// value) only to a terminal, or to a log that does not run yet.
CommandRun runPostfix(const std::string& root, const char* verb) {
    CommandRun run;
    const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal < 0 || ::grantpt(terminal) != 0 || ::unlockpt(terminal) != 0) {
        if (terminal >= 0) {
            ::close(terminal);
        }
        return run;
    }
    ::fcntl(terminal, F_SETFL, ::fcntl(terminal, F_GETFL) | O_NONBLOCK);
    const std::string side = ::ptsname(terminal);
    const std::string config = root + "/config";
    const char* argv[] = {postfixCommand, "-c", config.c_str(), verb, nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, side.c_str(), O_RDWR | O_NOCTTY, 0);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t child = -1;
    const int failure = ::posix_spawn(&child, postfixCommand, &actions, &attributes,
                                      const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    for (int waited = 0; failure == 0; waited += pollMs) {
        drain(terminal, run.output);
        int status = 0;
        if (::waitpid(child, &status, WNOHANG) == child) {
            run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            break;
        }
        if (waited >= commandLimitMs) {
            ::kill(-child, SIGKILL);
            ::waitpid(child, nullptr, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
    }
    drain(terminal, run.output);
    ::close(terminal);
    return run;
}

// Every process of this instance: Postfix's daemons all work in their queue folder, so a
// process whose working folder lies under ours is one of them, whichever user it runs as.
std::vector<pid_t> processesWorkingIn(const std::string& root) {
    std::vector<pid_t> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() ||
            !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            continue;
        }
        std::error_code unreadable;
        const fs::path cwd = fs::read_symlink(entry.path() / "cwd", unreadable);
        if (!unreadable && (cwd.string() + "/").rfind(root + "/", 0) == 0) {
            found.push_back(static_cast<pid_t>(std::stoi(name)));
        }
    }
    return found;
}

// Whether this process sees the machine's user ids as they are (the first user namespace):
// in a namespace of a user's own, root is that user and postfix's id does not exist.
bool userIdsAreTheMachines() {
    std::ifstream map("/proc/self/uid_map");
    long inside = -1;
    long outside = -1;
    long count = 0;
    return static_cast<bool>(map >> inside >> outside >> count) && inside == 0 && outside == 0 &&
           count == 4294967295L;
}

// virtual(8) names a Maildir file "<seconds>.V<device>I<inode>M<microseconds>.<host>". The
// inode sits between the two parts of the time, so within one second the names alone do not
// sort in delivery order; this gives the time, and the name after it to break a tie.
std::tuple<unsigned long long, unsigned long long, std::string> deliveryTimeOf(
    const std::string& name) {
    const auto numberAt = [&name](std::size_t at) {
        unsigned long long value = 0;
        while (at < name.size() && name[at] >= '0' && name[at] <= '9') {
            value = value * 10 + static_cast<unsigned long long>(name[at++] - '0');
        }
        return value;
    };
    const std::size_t inode = name.find('I');
    const std::size_t micro = inode == std::string::npos ? inode : name.find('M', inode);
    return {numberAt(0), micro == std::string::npos ? 0 : numberAt(micro + 1), name};
}

}  // namespace

bool RealPostfix::runsAsRoot() {
    return ::geteuid() == 0 && userIdsAreTheMachines();
}

RealPostfix::RealPostfix(const Options& options) {
    if (!runsAsRoot()) {
        throw std::runtime_error("a real Postfix needs root in the machine's own user namespace");
    }
    if (::access(postfixCommand, X_OK) != 0 || ::getpwnam("postfix") == nullptr) {
        throw std::runtime_error("Postfix is not installed (Debian package postfix)");
    }
    std::string pattern = (fs::temp_directory_path() / "formletter-postfix-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot make a folder for Postfix");
    }
    root = pattern;
    try {
        start(options);
    } catch (...) {
        stop();
        throw;
    }
}

RealPostfix::~RealPostfix() {
    stop();
}

std::string RealPostfix::saslLogin(const std::string& user) {
    return user + "@" + hostName;
}

// smtpd reads sasl/smtpd.conf under its configuration folder, and the sasldb that it names
// as the postfix user, when a client logs in.
void RealPostfix::setUpSasl(const fs::path& config,
                            const std::vector<std::pair<std::string, std::string>>& users) {
    using fs::perms;
    const fs::path sasl = config / "sasl";
    fs::create_directory(sasl);
    changeOwner(sasl, "root", "postfix");
    fs::permissions(sasl, perms::owner_all | perms::group_read | perms::group_exec);
    const fs::path database = sasl / "sasldb2";
    writeFile(sasl / "smtpd.conf",
              "pwcheck_method: auxprop\nauxprop_plugin: sasldb\nsasldb_path: " + database.string() +
                  "\nmech_list: PLAIN LOGIN\n",
              perms::owner_read | perms::owner_write | perms::group_read);
    changeOwner(sasl / "smtpd.conf", "root", "postfix");
    for (const auto& [user, password] : users) {
        const fs::path secret = sasl / "password.tmp";
        writeFile(secret, password, perms::owner_read | perms::owner_write);
        const std::string command = "/usr/sbin/saslpasswd2 -f '" + database.string() + "' -u '" +
                                    hostName + "' -c -p '" + user + "' < '" + secret.string() +
                                    "' >/dev/null 2>&1";
        const int status = std::system(command.c_str());
        fs::remove(secret);
        if (status != 0) {
            throw std::runtime_error("saslpasswd2 could not add " + user +
                                     " (Debian packages sasl2-bin, libsasl2-modules)");
        }
    }
    changeOwner(database, "root", "postfix");
    fs::permissions(database, perms::owner_read | perms::owner_write | perms::group_read);
}

void RealPostfix::start(const Options& options) {
    using fs::perms;
    // The daemons run as postfix and deliver as nobody: both must reach their folders.
    fs::permissions(root, perms::owner_all | perms::group_exec | perms::others_exec);
    const fs::path config = fs::path(root) / "config";
    fs::create_directory(config);
    fs::create_directory(fs::path(root) / "queue");
    fs::create_directory(fs::path(root) / "data");
    changeOwner(fs::path(root) / "data", "postfix", nullptr);
    fs::create_directory(maildir());
    changeOwner(maildir(), "nobody", nullptr);

    // A parameter of the caller's replaces the fixture's line of that name (Postfix warns
    // about a name given twice); any other is added at the end.
    std::string mainCf = replaceAll(replaceAll(mainTemplate, "$root", root), "$hostname", hostName);
    for (const auto& [name, value] : options.parameters) {
        const std::string line = name + " = " + value + "\n";
        const std::size_t at = ("\n" + mainCf).find("\n" + name + " =");
        if (at == std::string::npos) {
            mainCf += line;
        } else {
            mainCf.replace(at, mainCf.find('\n', at) + 1 - at, line);
        }
    }
    std::string masterCf = masterServices;
    for (const std::string& service : options.services) {
        masterCf += service;
        if (!service.ends_with("\n")) {
            masterCf += "\n";
        }
    }
    const perms readable =
        perms::owner_read | perms::owner_write | perms::group_read | perms::others_read;
    writeFile(config / "main.cf", mainCf, readable);
    writeFile(config / "master.cf", masterCf, readable);
    for (const auto& [name, content] : options.files) {
        writeFile(config / name, content, perms::owner_read | perms::owner_write);
    }
    if (!options.saslUsers.empty()) {
        setUpSasl(config, options.saslUsers);
    }

    running = true;
    // `postfix start` creates the queue's folders and returns once the master daemon has
    // opened its listeners (it waits for it, master -w).
    const CommandRun started = runPostfix(root, "start");
    if (started.status != 0) {
        throw std::runtime_error("Postfix did not start:\n" +
                                 replaceAll(started.output, "\r\n", "\n") + log());
    }
}

void RealPostfix::stop() noexcept {
    try {
        if (running) {
            runPostfix(root, "stop");
            running = false;
        }
        // `postfix stop` lets the daemons finish; whatever is still there after the limit,
        // or after a start that failed half-way, is killed.
        for (int waited = 0; waited < stopLimitMs; waited += pollMs) {
            const std::vector<pid_t> left = processesWorkingIn(root);
            if (left.empty()) {
                break;
            }
            if (waited + pollMs >= stopLimitMs / 2) {
                for (const pid_t process : left) {
                    ::kill(process, SIGKILL);
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
        }
        std::error_code ignored;
        fs::remove_all(root, ignored);
    } catch (...) {
        // Teardown must not throw; a folder left behind is only litter under the temp folder.
    }
}

FormFields RealPostfix::formTo(const std::string& recipient) {
    return {{"SMTP", "127.0.0.1"},           {"To", recipient},
            {"From", "visitor@example.net"}, {"Subject", "A form through Postfix"},
            {"File", "/thanks.html"},        {"Message", "Hello from the form."}};
}

ProgramRun RealPostfix::submit(
    const FormFields& form,
    const std::vector<std::pair<std::string, std::string>>& settings) const {
    ProgramRequest request = ProgramRequest::posting(formBody(form));
    request.environment = settings;
    return runProgram(request);
}

std::vector<std::string> RealPostfix::delivered() const {
    std::vector<fs::path> files;
    for (const char* part : {"new", "cur"}) {
        std::error_code missing;
        for (const auto& entry : fs::directory_iterator(fs::path(maildir()) / part, missing)) {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
        return deliveryTimeOf(a.filename().string()) < deliveryTimeOf(b.filename().string());
    });
    std::vector<std::string> messages;
    for (const fs::path& file : files) {
        messages.push_back(contentOf(file));
    }
    return messages;
}

std::vector<std::string> RealPostfix::awaitDelivered(std::size_t count, int limitMs) const {
    for (int waited = 0; waited < limitMs; waited += pollMs) {
        std::vector<std::string> messages = delivered();
        if (messages.size() >= count) {
            return messages;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
    }
    return delivered();
}

std::vector<std::string> RealPostfix::queued() const {
    std::vector<std::string> names;
    for (const char* part : {"maildrop", "incoming", "active", "deferred", "hold", "corrupt"}) {
        std::error_code missing;
        for (const auto& entry :
             fs::recursive_directory_iterator(fs::path(root) / "queue" / part, missing)) {
            if (entry.is_regular_file()) {
                names.push_back(std::string(part) + "/" + entry.path().filename().string());
            }
        }
    }
    return names;
}

std::string RealPostfix::log() const {
    return contentOf(fs::path(root) / "maillog");
}

bool RealPostfix::awaitLog(const std::string& text, std::size_t times, int limitMs) const {
    const auto holds = [&] {
        const std::string now = log();
        std::size_t found = 0;
        for (std::size_t at = now.find(text); at != std::string::npos && found < times;
             at = now.find(text, at + 1)) {
            ++found;
        }
        return found >= times;
    };
    for (int waited = 0; waited < limitMs; waited += pollMs) {
        if (holds()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
    }
    return holds();
}
