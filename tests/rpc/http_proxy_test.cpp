#include "rpc/http_proxy.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>
#include <thread>

#include "common/registry.h"
#include "rpc/transport_policy.h"
#include "support/temp_dir.h"

namespace vorncom::rpc {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

TEST(HttpProxyTest, ProxyUrlTable) {
  struct Row {
    const char* text;
    bool ok;
    const char* host = "";
    int32_t port = 0;
    const char* user = "";
    const char* password = "";
  };
  const Row rows[] = {
      {"proxy.empresa:3128", true, "proxy.empresa", 3128},
      {"  10.0.0.1:80\t", true, "10.0.0.1", 80},
      {"http://proxy.empresa:3128/", true, "proxy.empresa", 3128},
      {"HTTP://alice:s%40cret%3A@proxy.empresa:8080", true, "proxy.empresa", 8080, "alice",
       "s@cret:"},
      {"http://bob@p:1", true, "p", 1, "bob", ""},
      {"http://[::1]:8080", true, "::1", 8080},
      {"proxy.empresa", false},
      {"proxy.empresa:", false},
      {"p:0", false},
      {"p:65536", false},
      {"p:80x", false},
      {"p:-80", false},
      {"https://p:443", false},
      {"socks5://p:1080", false},
      {"http://p:3128/caminho", false},
      {"p\r\nX-Injected: 1:80", false},
      {"http://a:%zz@p:1", false},
      {"http://a:%4@p:1", false},
      {"[::1:80", false},
      {"[proxy]:80", false},
      {"::1:80", false},
      {"", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    const std::optional<ProxySettings> proxy = ParseProxyUrl(row.text);
    ASSERT_EQ(proxy.has_value(), row.ok);
    if (!proxy) continue;
    EXPECT_EQ(proxy->host, row.host);
    EXPECT_EQ(proxy->port, row.port);
    EXPECT_EQ(proxy->user, row.user);
    EXPECT_EQ(proxy->password, row.password);
  }
}

TEST(HttpProxyTest, NoProxyTable) {
  struct Row {
    const char* list;
    const char* host;
    bool match;
  };
  const Row rows[] = {
      {"*", "recepcao.vorn.example", true},
      {"vorn.example", "recepcao.vorn.example", true},
      {".vorn.example", "recepcao.vorn.example", true},
      {"vorn.example", "vorn.example", true},
      {".vorn.example", "vorn.example", true},
      {"vorn.example", "malvorn.example", false},
      {"recepcao.vorn.example", "vorn.example", false},
      {"VORN.Example.", "Recepcao.vorn.example.", true},
      {"intranet, , vorn.example", "a.vorn.example", true},
      {"intranet a.example\tb.example", "x.b.example", true},
      {"127.0.0.1", "127.0.0.1", true},
      {"127.0.0.1", "127.0.0.2", false},
      {"localhost,10.0.0.0/8", "10.200.3.4", true},
      {"10.0.0.0/8", "11.0.0.1", false},
      {"192.168.1.128/25", "192.168.1.200", true},
      {"192.168.1.128/25", "192.168.1.100", false},
      {"10.0.0.0/40", "10.0.0.1", false},
      {"10.0.0.0/x", "10.0.0.1", false},
      {"[::1]", "::1", true},
      {"::1", "[::1]", true},
      {"fd00::/8", "fd12::1", true},
      {"fd00::/8", "10.0.0.1", false},
      {"0.0.0.1", "1", false},
      {"example", "10.0.0.1", false},
      {"", "recepcao.vorn.example", false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(NoProxyMatches(row.list, row.host), row.match) << row.list << " / " << row.host;
  }
}

// Sets the variables of a row for its lifetime; every other proxy variable is unset.
class ScopedEnvironment {
 public:
  explicit ScopedEnvironment(const std::map<std::string, std::string>& values) {
    for (const char* name : kNames) {
      if (const char* old = std::getenv(name)) saved_[name] = old;
      ::unsetenv(name);
    }
    for (const auto& [name, value] : values) ::setenv(name.c_str(), value.c_str(), 1);
  }
  ~ScopedEnvironment() {
    for (const char* name : kNames) ::unsetenv(name);
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
  }

 private:
  static constexpr const char* kNames[] = {"https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY",
                                           "VORNCOM_REGISTRY"};
  std::map<std::string, std::string> saved_;
};

// Which setting is in force, and what a broken one says.
TEST(HttpProxyTest, ProxyForTable) {
  testing::TempDir dir;
  const std::string registry_path = dir / "registry";
  struct Row {
    const char* what;
    std::map<std::string, std::string> env;
    std::map<std::string, Registry::Value> registry;
    const char* host;
    const char* proxy;  // "host:port user password", "" for none
    const char* error = nullptr;
  };
  const Row rows[] = {
      {"nothing set", {}, {}, "srv", ""},
      {"https_proxy", {{"https_proxy", "http://u:p@px:3128/"}}, {}, "srv", "px:3128 u p"},
      {"lower case first", {{"https_proxy", "a:1"}, {"HTTPS_PROXY", "b:2"}}, {}, "srv", "a:1  "},
      {"upper case alone", {{"HTTPS_PROXY", "b:2"}}, {}, "srv", "b:2  "},
      {"empty lower case", {{"https_proxy", ""}, {"HTTPS_PROXY", "b:2"}}, {}, "srv", "b:2  "},
      {"no_proxy names the host",
       {{"https_proxy", "a:1"}, {"no_proxy", "vorn.example"}},
       {},
       "recepcao.vorn.example",
       ""},
      {"NO_PROXY names the host", {{"https_proxy", "a:1"}, {"NO_PROXY", "*"}}, {}, "srv", ""},
      {"no_proxy names another host",
       {{"https_proxy", "a:1"}, {"no_proxy", "vorn.example"}},
       {},
       "srv.outro.example",
       "a:1  "},
      {"registry wins, with its credentials",
       {{"https_proxy", "a:1"}, {"no_proxy", "*"}},
       {{"Proxy", "proxy.empresa:3128"}, {"ProxyUsuario", "maria"}, {"ProxySenha", "segredo"}},
       "srv",
       "proxy.empresa:3128 maria segredo"},
      {"empty registry value", {{"https_proxy", "a:1"}}, {{"Proxy", " "}}, "srv", "a:1  "},
      {"credential that is no text", {}, {{"Proxy", "p:1"}, {"ProxySenha", 7}}, "srv", "p:1  "},
      {"broken https_proxy",
       {{"https_proxy", "proxy.empresa"}},
       {},
       "srv",
       "",
       "A definição de proxy em https_proxy é inválida; use host:porta ou "
       "http://[usuário:senha@]host:porta."},
      {"broken HTTPS_PROXY", {{"HTTPS_PROXY", "socks5://p:1"}}, {}, "srv", "", "HTTPS_PROXY"},
      {"broken registry value",
       {},
       {{"Proxy", int32_t{3128}}},
       "srv",
       "",
       "SOFTWARE\\VornCom\\Seguranca\\Proxy"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::remove(registry_path.c_str());
    std::map<std::string, std::string> env = row.env;
    env["VORNCOM_REGISTRY"] = registry_path;
    ScopedEnvironment scoped(env);
    Registry registry(registry_path);
    for (const auto& [name, value] : row.registry)
      registry.WriteValue(std::string(kSecurityKey), name, value);
    if (row.error != nullptr) {
      try {
        ProxyFor(row.host);
        ADD_FAILURE() << "no error";
      } catch (const EProxyError& e) {
        EXPECT_NE(std::string(e.what()).find(row.error), std::string::npos) << e.what();
      }
      continue;
    }
    const std::optional<ProxySettings> proxy = ProxyFor(row.host);
    const std::string found = proxy ? proxy->host + ":" + std::to_string(proxy->port) + " " +
                                          proxy->user + " " + proxy->password
                                    : "";
    EXPECT_EQ(found, row.proxy);
  }
}

// A listening loopback socket whose single connection a script answers.
class FakeProxy {
 public:
  // `script` gets the connected socket once the request's blank line has arrived.
  explicit FakeProxy(std::function<void(int)> script) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listener_, 4) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("fake proxy: no socket");
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this, script = std::move(script)] {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 5000) != 1) return;
      const int fd = ::accept(listener_, nullptr, nullptr);
      char c;
      while (!request_.ends_with("\r\n\r\n") && request_.size() < 4096 && ::recv(fd, &c, 1, 0) == 1)
        request_ += c;
      script(fd);
      ::close(fd);
    });
  }
  ~FakeProxy() {
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
  }
  uint16_t port() const { return port_; }
  // Valid once the client has closed its side.
  const std::string& request() {
    if (thread_.joinable()) thread_.join();
    return request_;
  }

 private:
  int listener_ = -1;
  uint16_t port_ = 0;
  std::string request_;
  std::thread thread_;
};

// Waits for the client to close its side, at most a few seconds.
void UntilClosed(int fd) {
  char buffer[256];
  pollfd p{fd, POLLIN, 0};
  while (::poll(&p, 1, 5000) == 1 && ::recv(fd, buffer, sizeof buffer, 0) > 0) {
  }
}

void Answer(int fd, const std::string& text) {
  ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
  UntilClosed(fd);
}

// Every proxy's answer, hostile ones included, ends within the deadline with its reason; an
// accepted tunnel hands over the bytes that follow the answer, none of them lost.
TEST(HttpProxyTest, TunnelAnswersTable) {
  const milliseconds deadline(400);
  struct Row {
    const char* what;
    std::function<void(int)> script;
    const char* error;  // nullptr: the tunnel opens
  };
  const Row rows[] = {
      {"accepted, then the target speaks",
       [](int fd) { Answer(fd, "HTTP/1.1 200 Connection established\r\nVia: x\r\n\r\nALVO"); },
       nullptr},
      {"HTTP/1.0 answer", [](int fd) { Answer(fd, "HTTP/1.0 200 OK\r\n\r\nALVO"); }, nullptr},
      {"authentication required",
       [](int fd) { Answer(fd, "HTTP/1.1 407 Proxy Authentication Required\r\n\r\n"); },
       "O proxy recusou a autenticação (407)."},
      {"forbidden", [](int fd) { Answer(fd, "HTTP/1.1 403 Forbidden\r\n\r\n"); },
       "O proxy recusou a conexão com recepcao.vorn.example:443 (403)."},
      {"bad gateway, refusal known from the first line",
       [](int fd) { Answer(fd, "HTTP/1.1 502 Bad Gateway\r\n"); },
       "O proxy recusou a conexão com recepcao.vorn.example:443 (502)."},
      {"garbage", [](int fd) { Answer(fd, "SSH-2.0-OpenSSH_9.2\r\n"); },
       "respondeu de forma inválida."},
      {"cut answer", [](int fd) { ::send(fd, "HTTP/1.1 200 OK\r\n", 17, MSG_NOSIGNAL); },
       "respondeu de forma inválida."},
      {"closes at once", [](int) {}, "encerrou a conexão sem responder."},
      {"endless header",
       [](int fd) {
         const std::string line = "HTTP/1.1 200 OK\r\n";
         ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
         const std::string header = "X-Filler: " + std::string(1000, 'x') + "\r\n";
         while (::send(fd, header.data(), header.size(), MSG_NOSIGNAL) > 0) {
         }
       },
       "enviou uma resposta grande demais."},
      {"endless status line",
       [](int fd) {
         const std::string junk(4096, 'H');
         while (::send(fd, junk.data(), junk.size(), MSG_NOSIGNAL) > 0) {
         }
       },
       "enviou uma resposta grande demais."},
      {"says nothing", [](int fd) { UntilClosed(fd); }, "não respondeu a tempo."},
      {"trickles",
       [](int fd) {
         while (::send(fd, "X", 1, MSG_NOSIGNAL) == 1)
           std::this_thread::sleep_for(milliseconds(20));
       },
       "não respondeu a tempo."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    FakeProxy fake(row.script);
    const ProxySettings proxy{"127.0.0.1", fake.port(), "alice", "s3cret"};
    const auto start = Clock::now();
    int fd = -1;
    try {
      fd = OpenProxyTunnel(proxy, "recepcao.vorn.example", 443, start + deadline);
      EXPECT_EQ(row.error, nullptr);
      char buffer[8] = {};
      pollfd p{fd, POLLIN, 0};
      ASSERT_EQ(::poll(&p, 1, 2000), 1);
      EXPECT_EQ(::recv(fd, buffer, sizeof buffer, 0), 4);
      EXPECT_STREQ(buffer, "ALVO");
      ::close(fd);
    } catch (const EProxyError& e) {
      ASSERT_NE(row.error, nullptr) << e.what();
      EXPECT_TRUE(std::string(e.what()).ends_with(row.error)) << e.what();
    }
    EXPECT_LT(Clock::now() - start, deadline + milliseconds(1500));
    EXPECT_EQ(fake.request(),
              "CONNECT recepcao.vorn.example:443 HTTP/1.1\r\nHost: recepcao.vorn.example:443\r\n"
              "Proxy-Authorization: Basic YWxpY2U6czNjcmV0\r\n\r\n");
  }
}

TEST(HttpProxyTest, RequestsOnlyWhatAProxyCanBeAskedSafely) {
  // Without credentials no authorization header; an IPv6 target in brackets.
  FakeProxy fake([](int fd) { Answer(fd, "HTTP/1.1 407 Proxy Authentication Required\r\n\r\n"); });
  const ProxySettings proxy{"127.0.0.1", fake.port(), "", ""};
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  try {
    ::close(OpenProxyTunnel(proxy, "::1", 211, deadline));
    ADD_FAILURE() << "tunnel opened";
  } catch (const EProxyError& e) {
    EXPECT_STREQ(e.what(), "O proxy exige autenticação (407).");
  }
  EXPECT_EQ(fake.request(), "CONNECT [::1]:211 HTTP/1.1\r\nHost: [::1]:211\r\n\r\n");

  // A name from a server list never reaches the proxy with line breaks or blanks in it.
  for (const char* target : {"srv\r\nX-Injected: 1", "srv 1", ""}) {
    try {
      ::close(OpenProxyTunnel(proxy, target, 211, deadline));
      ADD_FAILURE() << "tunnel opened";
    } catch (const EProxyError& e) {
      EXPECT_STREQ(e.what(),
                   "O nome do servidor contém caracteres que não podem ser pedidos ao proxy.");
    }
  }
}

}  // namespace
}  // namespace vorncom::rpc
