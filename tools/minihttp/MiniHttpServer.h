#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kt::minihttp
{

struct Request
{
    std::string method, path, query;            ///< the target split at "?"
    std::map<std::string, std::string> headers; ///< names in lower case
    std::string body;
    std::string peer; ///< the client's address
};

struct Response
{
    int status = 200;
    std::string contentType = "text/plain";
    std::string body;
    /** Answer forever: the headers, then the body over and over until the client goes (for
        testing clients that must not wait for the end). */
    bool endless = false;
};

/**
    A small HTTP/1.1 server for tools and tests: one thread accepts, each connection is served on
    its own thread, one request per connection (the answer closes it). Requests are bounded (16 KiB
    of headers, 1 MiB of body, 5 s per read).
*/
class Server
{
public:
    using Handler = std::function<Response(const Request&)>;

    Server(Handler handler, int port = 0, const std::string& bindAddress = "127.0.0.1");
    ~Server();

    bool isRunning() const noexcept { return listenFd >= 0; }
    int port() const noexcept { return boundPort; }
    const std::string& error() const noexcept { return errorText; }
    void stop();

private:
    void acceptLoop();
    void serve(int fd, std::string peer);

    Handler handler;
    int listenFd = -1;
    int boundPort = 0;
    std::string errorText;
    std::atomic<bool> stopping { false };
    std::thread acceptor;
    struct Connection
    {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };
    std::mutex lock;
    std::vector<Connection> connections; ///< finished ones are joined as new ones come
};

/** "%41b+c" → "Ab c". */
std::string urlDecode(const std::string& text);

/** "a=1&b=x%20y" → {a: 1, b: x y}. */
std::map<std::string, std::string> parseQuery(const std::string& query);

} // namespace kt::minihttp
