// Networks of network namespaces for the tests and benchmarks that need machines, routers and an
// internet of their own: each namespace is held by a thread of this process (so it goes when the
// process goes), links are veth pairs, routers are namespaces with nftables rules. Everything is
// made inside the namespace the program runs in (the test command's own), and the addresses given
// out are from the documentation ranges, so nothing ever leaves it. Needs the rights to make
// namespaces (root, or root in a user namespace, as the test command gives).

#pragma once

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <mutex>
#include <sched.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace kt::test
{

class NetworkLab
{
public:
    /** One network namespace: a thread of this process lives in it until the lab goes. */
    class Space
    {
    public:
        explicit Space(std::string spaceName) : name(std::move(spaceName))
        {
            thread = std::thread([this] { hold(); });
            std::unique_lock<std::mutex> l(lock);
            changed.wait(l, [this] { return ready; });
        }
        ~Space()
        {
            {
                const std::lock_guard<std::mutex> l(lock);
                quit = true;
            }
            changed.notify_all();
            thread.join();
            if (fd >= 0)
                ::close(fd);
        }
        Space(const Space&) = delete;
        Space& operator=(const Space&) = delete;

        bool isValid() const noexcept { return fd >= 0; }
        /** The id of the thread that holds the namespace, as `ip ... netns` and nsenter take it. */
        std::string pid() const { return std::to_string(tid); }

        const std::string name;
        int fd = -1;

    private:
        void hold()
        {
            const bool made = ::unshare(CLONE_NEWNET) == 0;
            {
                const std::lock_guard<std::mutex> l(lock);
                tid = (pid_t)::syscall(SYS_gettid);
                if (made)
                    fd = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
                ready = true;
            }
            changed.notify_all();
            std::unique_lock<std::mutex> l(lock);
            changed.wait(l, [this] { return quit; });
        }

        std::thread thread;
        std::mutex lock;
        std::condition_variable changed;
        bool ready = false, quit = false;
        pid_t tid = 0;
    };

    /** While it lives, the calling thread is in the space's namespace: sockets it opens and the
        threads it starts belong there. */
    class Inside
    {
    public:
        explicit Inside(const Space& space)
            : previous(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC))
        {
            entered = space.isValid() && ::setns(space.fd, CLONE_NEWNET) == 0;
        }
        ~Inside()
        {
            if (entered)
                ::setns(previous, CLONE_NEWNET);
            if (previous >= 0)
                ::close(previous);
        }
        Inside(const Inside&) = delete;
        Inside& operator=(const Inside&) = delete;
        bool ok() const noexcept { return entered; }

    private:
        int previous;
        bool entered = false;
    };

    /** Runs a program to its end (nothing is printed unless it fails); true when it exits 0.
        With a space, inside that space's namespace. */
    bool run(std::vector<std::string> args, const Space* space = nullptr)
    {
        if (space != nullptr)
            args.insert(args.begin(), { "nsenter", "-t", space->pid(), "-n" });
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        pid_t child = -1;
        const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0)
        {
            errors += "could not start " + args[0] + "\n";
            return false;
        }
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR)
        {
        }
        const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (!ok)
        {
            std::string line;
            for (const auto& a : args)
                line += a + " ";
            errors += "failed: " + line + "\n";
        }
        return ok;
    }

    /** A new namespace with its loopback up. */
    Space& add(const std::string& name)
    {
        spaces.push_back(std::make_unique<Space>(name));
        auto& s = *spaces.back();
        if (!s.isValid())
            errors += "could not make the namespace " + name + "\n";
        else
            run({ "ip", "link", "set", "lo", "up" }, &s);
        return s;
    }

    /** A veth pair: `leftName` in `left` with `leftAddress` (a.b.c.d/n, or empty for none),
        `rightName` in `right` likewise; both up. The pair is made in the namespace the program
        runs in, which tests running side by side share, so its first names carry the process id
        and a count kept across every lab of the process (at most 15 characters). */
    bool link(Space& left, const std::string& leftName, const std::string& leftAddress, Space& right,
              const std::string& rightName, const std::string& rightAddress)
    {
        static std::atomic<int> made { 0 };
        const auto tag = std::to_string(::getpid()) + "x" + std::to_string(++made % 1000);
        const auto tmpLeft = "l" + tag, tmpRight = "r" + tag;
        return run({ "ip", "link", "add", tmpLeft, "type", "veth", "peer", "name", tmpRight })
               && place(tmpLeft, left, leftName, leftAddress)
               && place(tmpRight, right, rightName, rightAddress);
    }

    /** A bridge in the space (an Ethernet switch), up, with an address or none. */
    bool bridge(Space& space, const std::string& name, const std::string& address)
    {
        return run({ "ip", "link", "add", "name", name, "type", "bridge" }, &space)
               && (address.empty() || run({ "ip", "addr", "add", address, "dev", name }, &space))
               && run({ "ip", "link", "set", name, "up" }, &space);
    }

    /** Plugs an interface of the space into one of its bridges. */
    bool plug(Space& space, const std::string& interface, const std::string& bridgeName)
    {
        return run({ "ip", "link", "set", interface, "master", bridgeName }, &space);
    }

    bool defaultRoute(Space& space, const std::string& gateway)
    {
        return run({ "ip", "route", "add", "default", "via", gateway }, &space);
    }

    /** How a home router maps its LAN's traffic onto its one address. */
    enum class Nat
    {
        common, ///< nftables `masquerade`: keeps the port where it can (most home routers)
        strict  ///< `masquerade fully-random`: a new port for every destination
    };

    /** Makes a space a home router: forwarding on, its LAN's traffic leaving by `wan`
        masqueraded, and, as home routers do, nothing from the internet answered that the home did
        not ask for (new connections from `wan` to the router itself are dropped, so that they
        leave no trace in its connection table either). */
    bool router(Space& space, const std::string& wan, Nat nat)
    {
        std::vector<std::string> masquerade { "nft",  "add",     "rule", "ip",        "nat",
                                              "post", "oifname", wan,    "masquerade" };
        if (nat == Nat::strict)
            masquerade.push_back("fully-random");
        return run({ "sysctl", "-q", "-w", "net.ipv4.ip_forward=1" }, &space)
               && run({ "nft", "add", "table", "ip", "nat" }, &space)
               && run({ "nft", "add chain ip nat post { type nat hook postrouting priority 100 ; }" }, &space)
               && run(masquerade, &space) && run({ "nft", "add", "table", "ip", "guard" }, &space)
               && run({ "nft", "add chain ip guard input { type filter hook input priority 0 ; }" }, &space)
               && run({ "nft", "add", "rule", "ip", "guard", "input", "iifname", wan, "ct", "state", "new",
                        "drop" },
                      &space);
    }

    /** Drops everything the router forwards to or from `address` (a cut path). */
    bool cut(Space& routerSpace, const std::string& address)
    {
        return run({ "nft", "add", "table", "ip", "cut" }, &routerSpace)
               && run({ "nft", "add chain ip cut forward { type filter hook forward priority 0 ; }" },
                      &routerSpace)
               && run({ "nft", "add", "rule", "ip", "cut", "forward", "ip", "daddr", address, "drop" },
                      &routerSpace)
               && run({ "nft", "add", "rule", "ip", "cut", "forward", "ip", "saddr", address, "drop" },
                      &routerSpace);
    }

    /** Bytes an interface of the space has sent, as its counters say, at the IP level (the
        link's 14-byte Ethernet headers taken off). */
    static long long sentIpBytes(const Space& space, const std::string& interface)
    {
        std::ifstream f("/proc/" + std::to_string(::getpid()) + "/task/" + space.pid() + "/net/dev");
        std::string line;
        while (std::getline(f, line))
        {
            const auto colon = line.find(':');
            if (colon == std::string::npos)
                continue;
            auto name = line.substr(0, colon);
            name.erase(0, name.find_first_not_of(' '));
            if (name != interface)
                continue;
            // received: bytes packets errs drop fifo frame compressed multicast; then sent bytes, packets
            std::istringstream fields(line.substr(colon + 1));
            long long v[10] = {};
            for (auto& x : v)
                fields >> x;
            return v[8] - 14 * v[9];
        }
        return -1;
    }

    /** What went wrong so far (failed commands), for a test's message. */
    std::string errors;

private:
    bool place(const std::string& tmp, Space& space, const std::string& name, const std::string& address)
    {
        return run({ "ip", "link", "set", tmp, "netns", space.pid() })
               && run({ "ip", "link", "set", tmp, "name", name }, &space)
               && (address.empty() || run({ "ip", "addr", "add", address, "dev", name }, &space))
               && run({ "ip", "link", "set", name, "up" }, &space);
    }

    std::vector<std::unique_ptr<Space>> spaces;
};

} // namespace kt::test
