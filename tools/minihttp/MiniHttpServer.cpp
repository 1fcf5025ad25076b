/*
 * Serves one HTTP request per TCP connection. The constructor binds and starts an accept thread,
 * the accept loop gives each connection its own thread running serve, and serve reads the request,
 * calls the handler and writes the answer before closing. Connection threads are kept in a list
 * under the mutex and reaped once their shared finished flag is set. The stopping flag is the only
 * signal to the threads, so every wait uses a timeout short enough to notice it.
 */
#include "MiniHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace kt::minihttp
{
namespace
{
constexpr size_t maxHeaders = 16 * 1024;
constexpr size_t maxBody = 1024 * 1024;
constexpr int readTimeoutMs = 5000;

// True only if poll reports the descriptor ready within the timeout; a timeout or a poll error
// gives false.
bool waitReadable(int fd, int timeoutMs)
{
    pollfd p { fd, POLLIN, 0 };
    return poll(&p, 1, timeoutMs) == 1;
}

// MSG_NOSIGNAL makes a send to a closed peer fail instead of raising SIGPIPE; a failed or
// zero-byte send returns false.
bool sendAll(int fd, const std::string& data)
{
    size_t done = 0;
    while (done < data.size())
    {
        const auto n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += (size_t) n;
    }
    return true;
}

const char* reason(int status)
{
    switch (status)
    {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return (char) std::tolower(c); });
    return s;
}
} // namespace

// On any failure errorText holds the reason and listenFd stays -1, so isRunning is false and no
// thread starts.
Server::Server(Handler h, int port, const std::string& bindAddress) : handler(std::move(h))
{
    listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd < 0)
    {
        errorText = std::strerror(errno);
        return;
    }
    const int yes = 1;
    setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t) port);
    if (inet_pton(AF_INET, bindAddress.c_str(), &a.sin_addr) != 1
        || ::bind(listenFd, (sockaddr*) &a, sizeof(a)) != 0 || ::listen(listenFd, 16) != 0)
    {
        errorText = std::strerror(errno);
        ::close(listenFd);
        listenFd = -1;
        return;
    }
    // With port 0 the kernel picks a free port, which getsockname reads back for port().
    socklen_t length = sizeof(a);
    getsockname(listenFd, (sockaddr*) &a, &length);
    boundPort = ntohs(a.sin_port);
    acceptor = std::thread([this] { acceptLoop(); });
}

Server::~Server()
{
    stop();
}

void Server::stop()
{
    // Only the first call proceeds; later ones, including the destructor's, return at once.
    if (stopping.exchange(true))
        return;
    if (listenFd >= 0)
        ::shutdown(listenFd, SHUT_RDWR);
    // Joined before close so the acceptor never polls a closed descriptor.
    if (acceptor.joinable())
        acceptor.join();
    if (listenFd >= 0)
        ::close(listenFd);
    listenFd = -1;
    std::vector<Connection> running;
    {
        const std::lock_guard<std::mutex> l(lock);
        running.swap(connections);
    }
    for (auto& c : running)
        c.thread.join();
}

void Server::acceptLoop()
{
    while (!stopping)
    {
        // The 100 ms poll bounds how long the loop takes to notice stopping.
        if (!waitReadable(listenFd, 100))
            continue;
        sockaddr_in peer {};
        socklen_t length = sizeof(peer);
        const int fd = ::accept4(listenFd, (sockaddr*) &peer, &length, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &peer.sin_addr, text, sizeof(text));
        const std::lock_guard<std::mutex> l(lock);
        // Finished threads are joined here on each accepted connection, so a finished thread waits
        // at most until the next connection or stop.
        for (auto it = connections.begin(); it != connections.end();)
        {
            if (it->finished->load())
            {
                it->thread.join();
                it = connections.erase(it);
            }
            else
                ++it;
        }
        auto finished = std::make_shared<std::atomic<bool>>(false);
        connections.push_back({ std::thread(
                                    [this, fd, p = std::string(text), finished]
                                    {
                                        serve(fd, p);
                                        *finished = true;
                                    }),
                                finished });
    }
}

void Server::serve(int fd, std::string peer)
{
    std::string data;
    char buffer[4096];
    size_t headerEnd = std::string::npos;
    // Reads until the blank line after the headers, the header cap, 5 s of silence, a closed read
    // or stop; the cap is checked before each 4096-byte read, so it can be passed by less than one
    // buffer.
    while (headerEnd == std::string::npos && data.size() < maxHeaders && !stopping)
    {
        if (!waitReadable(fd, readTimeoutMs))
            break;
        const auto n = ::recv(fd, buffer, sizeof(buffer), 0);
        if (n <= 0)
            break;
        data.append(buffer, (size_t) n);
        headerEnd = data.find("\r\n\r\n");
    }
    Response response;
    Request request;
    request.peer = peer;
    bool valid = headerEnd != std::string::npos;
    if (valid)
    {
        const auto head = data.substr(0, headerEnd);
        request.body = data.substr(headerEnd + 4);
        size_t lineEnd = head.find("\r\n");
        const auto first = head.substr(0, lineEnd);
        // The target is what lies between the first and last space: GET /a?b=1 HTTP/1.1 gives
        // method GET, path /a and query b=1.
        const auto s1 = first.find(' '), s2 = first.rfind(' ');
        valid = s1 != std::string::npos && s2 > s1;
        if (valid)
        {
            request.method = first.substr(0, s1);
            const auto target = first.substr(s1 + 1, s2 - s1 - 1);
            const auto q = target.find('?');
            request.path = target.substr(0, q);
            request.query = q == std::string::npos ? "" : target.substr(q + 1);
        }
        // Header names are lower-cased; a repeated name keeps its last value and lines without a
        // colon are skipped.
        while (lineEnd != std::string::npos)
        {
            const auto next = head.find("\r\n", lineEnd + 2);
            const auto line =
                head.substr(lineEnd + 2, next == std::string::npos ? std::string::npos : next - lineEnd - 2);
            const auto colon = line.find(':');
            if (colon != std::string::npos)
            {
                auto value = line.substr(colon + 1);
                value.erase(0, value.find_first_not_of(' '));
                request.headers[lower(line.substr(0, colon))] = value;
            }
            lineEnd = next;
        }
        // A missing or non-numeric Content-Length gives 0, which cuts the body to nothing; larger
        // values are capped at 1 MiB.
        size_t wanted = 0;
        if (auto it = request.headers.find("content-length"); it != request.headers.end())
            wanted = std::min<size_t>(std::strtoull(it->second.c_str(), nullptr, 10), maxBody);
        while (request.body.size() < wanted && !stopping && waitReadable(fd, readTimeoutMs))
        {
            const auto n = ::recv(fd, buffer, sizeof(buffer), 0);
            if (n <= 0)
                break;
            request.body.append(buffer, (size_t) n);
        }
        if (request.body.size() > wanted)
            request.body.resize(wanted);
    }
    if (valid)
        response = handler(request);
    else
        response = { 400, "text/plain", "bad request", false };

    std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + reason(response.status) + "\r\n"
                       + "Content-Type: " + response.contentType + "\r\nConnection: close\r\n";
    if (!response.endless)
        head += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    head += "\r\n";
    if (sendAll(fd, head))
    {
        // Endless answers resend the body, or 1024 filler bytes if it is empty, every 5 ms until a
        // send fails or stop is called.
        if (!response.endless)
            sendAll(fd, response.body);
        else
            while (!stopping && sendAll(fd, response.body.empty() ? std::string(1024, 'x') : response.body))
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
}

// A plus becomes a space; a percent sign not followed by two hex digits, as in 100%, is kept as it
// is.
std::string urlDecode(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] == '+')
            out += ' ';
        else if (text[i] == '%' && i + 2 < text.size() && std::isxdigit((unsigned char) text[i + 1])
                 && std::isxdigit((unsigned char) text[i + 2]))
        {
            out += (char) std::stoi(text.substr(i + 1, 2), nullptr, 16);
            i += 2;
        }
        else
            out += text[i];
    }
    return out;
}

// a=1&b gives a to 1 and b to empty; empty pairs, as from an empty query or &&, are skipped, and a
// repeated name keeps its last value.
std::map<std::string, std::string> parseQuery(const std::string& query)
{
    std::map<std::string, std::string> result;
    size_t start = 0;
    while (start <= query.size())
    {
        const auto end = std::min(query.find('&', start), query.size());
        const auto pair = query.substr(start, end - start);
        const auto eq = pair.find('=');
        if (!pair.empty())
            result[urlDecode(pair.substr(0, eq))] =
                eq == std::string::npos ? "" : urlDecode(pair.substr(eq + 1));
        start = end + 1;
    }
    return result;
}

} // namespace kt::minihttp
