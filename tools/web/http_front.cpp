#include "http_front.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <cerrno>
#include <optional>

#include "request_reader.h"
#include "tvbase_door.h"

namespace tvbase::web {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

struct Front::State {
    State(FrontOptions o, Application a)
        : options(std::move(o)), app(std::move(a)), pool(options.handlerThreads) {}

    FrontOptions options;
    Application app;
    asio::io_context io{1};
    asio::thread_pool pool;
    std::optional<ssl::context> tls;
    tcp::acceptor acceptor{io};
    asio::steady_timer retry{io};
    int ended = 0;
    std::atomic<bool> stopping{false};

    void accept();
    void onAccept(const beast::error_code& ec, tcp::socket socket);
};

namespace {

// The read buffer's memory, wiped before it goes back: a sign-on's body (its
// password) passes through it.
template <class T>
struct WipingAllocator {
    using value_type = T;
    WipingAllocator() = default;
    template <class U>
    WipingAllocator(const WipingAllocator<U>&) {}
    T* allocate(size_t n) { return std::allocator<T>().allocate(n); }
    void deallocate(T* p, size_t n) {
        door::wipe(p, n * sizeof(T));
        std::allocator<T>().deallocate(p, n);
    }
    template <class U>
    bool operator==(const WipingAllocator<U>&) const { return true; }
    template <class U>
    bool operator!=(const WipingAllocator<U>&) const { return false; }
};
using ReadBuffer = beast::basic_flat_buffer<WipingAllocator<char>>;

std::string peerAddress(const tcp::socket& socket) {
    beast::error_code ec;
    const auto peer = socket.remote_endpoint(ec);
    if (ec) return {};
    auto address = peer.address();
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    return address.to_string();
}

// One connection, over the plain stream or the TLS one: read a head, then its
// body, have it handled on the pool, write the answer, and again while the
// client keeps the connection.
template <class Stream>
class Connection : public std::enable_shared_from_this<Connection<Stream>> {
  public:
    Connection(Front::State& front, Stream stream, std::string peer)
        : front_(front), stream_(std::move(stream)), peer_(std::move(peer)) {}
    ~Connection() { dropParser(); }

    void start() {
        if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
            readHead(front_.options.headDeadline);
        } else {
            lowest().expires_after(front_.options.headDeadline);
            stream_.async_handshake(ssl::stream_base::server,
                                    [self = this->shared_from_this()](beast::error_code ec) {
                                        if (ec) return self->close();
                                        self->readHead(self->front_.options.headDeadline);
                                    });
        }
    }

  private:
    beast::tcp_stream& lowest() { return beast::get_lowest_layer(stream_); }

    void readHead(std::chrono::steady_clock::duration deadline) {
        parser_.emplace();
        limitParser(*parser_);
        lowest().expires_after(deadline);
        http::async_read_header(stream_, buffer_, *parser_,
                                [self = this->shared_from_this()](beast::error_code ec, size_t) {
                                    self->onHead(ec);
                                });
    }

    void onHead(const beast::error_code& ec) {
        if (ec == http::error::end_of_stream || ec == beast::error::timeout ||
            ec == asio::error::eof || ec == asio::error::connection_reset ||
            ec == asio::error::operation_aborted || ec == ssl::error::stream_truncated)
            return close();
        if (ec) return refuse(parseFailureStatus(ec), headPath());
        const int refusal = headRefusal(parser_->get());
        if (refusal != 0) return refuse(refusal, headPath());
        lowest().expires_after(front_.options.bodyDeadline);
        // The body's whole room at once: a chunked body that grew by
        // reallocating would leave copies of what it held (a password) behind.
        parser_->get().body().reserve(kMaxBodyBytes + 1);
        http::async_read(stream_, buffer_, *parser_,
                         [self = this->shared_from_this()](beast::error_code ec, size_t) {
                             self->onBody(ec);
                         });
    }

    void onBody(const beast::error_code& ec) {
        if (ec == beast::error::timeout || ec == asio::error::eof ||
            ec == http::error::end_of_stream || ec == http::error::partial_message ||
            ec == asio::error::connection_reset || ec == asio::error::operation_aborted)
            return close();
        if (ec) return refuse(parseFailureStatus(ec), headPath());
        lowest().expires_never();
        auto& message = parser_->get();
        const bool keepAlive = message.keep_alive();
        const bool head = message.method() == http::verb::head;
        std::optional<Request> request = toRequest(message, peer_);
        dropParser();
        // What this request left in the buffer goes (wiped) with its memory;
        // bytes of a next request already read are kept.
        buffer_.shrink_to_fit();
        if (!request) return refuse(400, {});
        asio::post(front_.pool, [self = this->shared_from_this(), request = std::move(*request),
                                 keepAlive, head]() mutable {
            auto res = std::make_shared<Response>();
            self->front_.app.handle(request, *res);
            request.body.assign(request.body.size(), '\0');  // it may have held a password
            asio::post(self->lowest().get_executor(), [self, res, keepAlive, head] {
                self->write(*res, keepAlive, head);
            });
        });
    }

    // The parser goes with its body wiped, whole or cut off, taken or refused:
    // a sign-on's body holds a password.
    void dropParser() {
        if (!parser_) return;
        std::string& body = parser_->get().body();
        body.resize(body.capacity());
        door::wipe(body.data(), body.size());
        parser_.reset();
    }

    // The target's path as sent, once the head is in: whether a refusal is
    // the API's error document or a page's text.
    std::string headPath() const {
        if (!parser_) return {};  // the request line, once parsed, is kept at a failure
        const auto target = parser_->get().target();
        const std::string_view t(target.data(), target.size());
        return std::string(t.substr(0, t.find('?')));
    }

    // A request refused before the handlers: answered, and the connection
    // closed, since what follows in it cannot be trusted to be a next request.
    void refuse(int status, const std::string& path) {
        dropParser();
        asio::post(front_.pool, [self = this->shared_from_this(), status, path] {
            auto res = std::make_shared<Response>();
            res->status = status;
            self->front_.app.refuse(status, path, self->peer_, *res);
            asio::post(self->lowest().get_executor(),
                       [self, res] { self->write(*res, false, false); });
        });
    }

    // Takes the answer's body: a list of megabytes goes to the stream, not a copy.
    void write(Response& res, bool keepAlive, bool head) {
        auto answer = std::make_shared<http::response<http::string_body>>();
        answer->version(11);
        answer->result(static_cast<unsigned>(res.status));
        for (const auto& [name, value] : res.headers) {
            // A handler that closes the connection says so; keep_alive writes the field.
            if (sameName(name, "Connection")) {
                if (sameName(value, "close")) keepAlive = false;
                continue;
            }
            answer->insert(name, value);
        }
        if (!res.contentType.empty()) answer->set(http::field::content_type, res.contentType);
        answer->keep_alive(keepAlive);
        if (head) {
            answer->content_length(res.body.size());
        } else {
            answer->body() = std::move(res.body);
            answer->prepare_payload();
        }
        lowest().expires_after(front_.options.writeDeadline);
        http::async_write(stream_, *answer,
                          [self = this->shared_from_this(), answer, keepAlive](
                              beast::error_code ec, size_t) {
                              if (ec || !keepAlive) return self->close();
                              self->readHead(self->front_.options.keepAliveIdle +
                                             self->front_.options.headDeadline);
                          });
    }

    void close() {
        if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
            beast::error_code ignored;
            lowest().socket().shutdown(tcp::socket::shutdown_both, ignored);
            lowest().close();
        } else {
            // The TLS close, within a short bound: a peer that never answers it
            // holds nothing.
            lowest().expires_after(std::chrono::seconds(2));
            stream_.async_shutdown([self = this->shared_from_this()](beast::error_code) {
                self->lowest().close();
            });
        }
    }

    Front::State& front_;
    Stream stream_;
    std::string peer_;
    // Big enough for a whole head and body, and no bigger: a connection's
    // memory is bounded whatever it sends.
    ReadBuffer buffer_{kMaxHeadBytes + kMaxBodyBytes + 4096};
    std::optional<RequestParser> parser_;
};

}  // namespace

void Front::State::accept() {
    acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
        onAccept(ec, std::move(socket));
    });
}

void Front::State::onAccept(const beast::error_code& ec, tcp::socket socket) {
    if (stopping) return;
    if (!ec) {
        std::string peer = peerAddress(socket);
        if (tls) {
            using TlsStream = beast::ssl_stream<beast::tcp_stream>;
            std::make_shared<Connection<TlsStream>>(
                *this, TlsStream(beast::tcp_stream(std::move(socket)), *tls), std::move(peer))
                ->start();
        } else {
            std::make_shared<Connection<beast::tcp_stream>>(
                *this, beast::tcp_stream(std::move(socket)), std::move(peer))
                ->start();
        }
        return accept();
    }
    switch (ec.value()) {
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM:
            // Out of descriptors or memory: the kernel's queue holds the rest
            // until connections in service end.
            retry.expires_after(std::chrono::milliseconds(10));
            retry.async_wait([this](beast::error_code) { accept(); });
            return;
        case EBADF:
        case EINVAL:
        case ENOTSOCK:
        case EFAULT:
            ended = ec.value();
            io.stop();
            return;
        default:
            // This connection failed before it was taken (aborted, refused by
            // a filter...): the next one may not.
            return accept();
    }
}

Front::Front(FrontOptions options, Application application)
    : state_(std::make_unique<State>(std::move(options), std::move(application))) {}

Front::~Front() {
    state_->pool.join();
}

bool Front::prepare(std::string* error) {
    const FrontOptions& o = state_->options;
    if (o.certificateFile.empty()) return true;
    auto& ctx = state_->tls.emplace(ssl::context::tls_server);
    beast::error_code ec;
    ctx.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                        ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                        ssl::context::no_tlsv1_1 | ssl::context::single_dh_use,
                    ec);
    ctx.use_certificate_chain_file(o.certificateFile, ec);
    if (!ec) ctx.use_private_key_file(o.keyFile, ssl::context::pem, ec);
    if (!ec && SSL_CTX_check_private_key(ctx.native_handle()) != 1)
        ec = asio::error::invalid_argument;
    if (ec) {
        *error = "cannot use the certificate " + o.certificateFile + " with the key " + o.keyFile;
        state_->tls.reset();
        return false;
    }
    return true;
}

int Front::bind(const std::string& host, int port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &found) != 0 ||
        found == nullptr) {
        errno = EADDRNOTAVAIL;  // the name resolved to nothing bindable
        return -1;
    }
    int fd = -1, saved = EADDRNOTAVAIL;
    int family = AF_INET;
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            saved = errno;
            continue;
        }
        int yes = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        if (::bind(fd, a->ai_addr, a->ai_addrlen) == 0 && ::listen(fd, SOMAXCONN) == 0) {
            family = a->ai_family;
            break;
        }
        saved = errno;
        ::close(fd);
        fd = -1;
    }
    freeaddrinfo(found);
    if (fd < 0) {
        errno = saved;
        return -1;
    }
    sockaddr_storage bound{};
    socklen_t len = sizeof bound;
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
    const int boundPort =
        ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                 : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    beast::error_code ec;
    state_->acceptor.assign(family == AF_INET6 ? tcp::v6() : tcp::v4(), fd, ec);
    if (ec) {
        ::close(fd);
        errno = ec.value();
        return -1;
    }
    return boundPort;
}

int Front::run() {
    state_->accept();
    state_->io.run();
    return state_->stopping ? 0 : state_->ended;
}

void Front::stop() {
    state_->stopping = true;
    asio::post(state_->io, [s = state_.get()] {
        beast::error_code ignored;
        s->acceptor.close(ignored);
        s->io.stop();
    });
}

}  // namespace tvbase::web
