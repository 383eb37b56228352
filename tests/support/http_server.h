#pragma once
// A tiny HTTP server on 127.0.0.1 for the lookup and HTTP client tests: it
// answers each request from a table of paths (404 "not found" for any other),
// or, when told to, accepts and never answers. Requests under a stalled path
// are read and logged (requests() holds them), and their connections held
// unanswered: a test can act once the request has come.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pelkor::testing {

struct CannedAnswer {
  int status = 200;
  std::string body{};
  // Announce more bytes than are sent, then hang up.
  bool cutShort = false;
  std::string contentType = "application/octet-stream";
  std::vector<std::string> headers{};  // further lines, "Location: /b"
  // No Content-Length: the body ends where the connection does.
  bool noLength = false;
};

class HttpServer {
 public:
  explicit HttpServer(bool neverAnswer = false) : neverAnswer_(neverAnswer) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;  // any free port
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 8);
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }

  ~HttpServer() {
    stop_ = true;
    thread_.join();
    for (int fd : held_) close(fd);
    close(listener_);
  }

  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  void answer(const std::string& path, CannedAnswer canned) {
    std::lock_guard lock(mutex_);
    answers_[path] = std::move(canned);
  }

  // Every request whose path starts with `prefix` stalls.
  void stall(const std::string& prefix) {
    std::lock_guard lock(mutex_);
    stalled_.push_back(prefix);
  }

  std::string baseUrl() const { return origin() + "/ar"; }
  // "http://127.0.0.1:PORT"; url("/a") is that with the path.
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string url(const std::string& path) const { return origin() + path; }
  uint16_t port() const { return port_; }

  // Connections accepted so far, answered or held.
  int accepted() const { return accepted_; }

  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  // A port on which nothing listens: bound once, then closed.
  static uint16_t closedPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      const int client = accept(listener_, nullptr, nullptr);
      if (client < 0) continue;
      ++accepted_;
      if (neverAnswer_) {
        held_.push_back(client);
        continue;
      }
      if (!handle(client)) close(client);
    }
  }

  // True when the connection is held.
  bool handle(int client) {
    std::string request;
    char buffer[2048];
    while (request.find("\r\n\r\n") == std::string::npos) {
      pollfd p{client, POLLIN, 0};
      if (poll(&p, 1, 2000) <= 0) return false;
      const ssize_t n = read(client, buffer, sizeof buffer);
      if (n <= 0) return false;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    const auto pathStart = request.find(' ') + 1;
    const std::string path = request.substr(pathStart, request.find(' ', pathStart) - pathStart);
    CannedAnswer canned{404, "not found", false};
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
      if (auto it = answers_.find(path); it != answers_.end()) canned = it->second;
      for (const std::string& prefix : stalled_) {
        if (path.starts_with(prefix)) {
          held_.push_back(client);
          return true;
        }
      }
    }
    const std::size_t announced = canned.body.size() + (canned.cutShort ? 100 : 0);
    std::string head = "HTTP/1.1 " + std::to_string(canned.status) + " X\r\n";
    if (!canned.contentType.empty()) head += "Content-Type: " + canned.contentType + "\r\n";
    if (!canned.noLength) head += "Content-Length: " + std::to_string(announced) + "\r\n";
    for (const std::string& line : canned.headers) head += line + "\r\n";
    head += "Connection: close\r\n\r\n";
    const std::string reply = head + canned.body;
    std::size_t sent = 0;
    while (sent < reply.size()) {
      const ssize_t n = write(client, reply.data() + sent, reply.size() - sent);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    return false;
  }

  bool neverAnswer_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::thread thread_;
  std::mutex mutex_;
  std::map<std::string, CannedAnswer> answers_;
  std::vector<std::string> requests_;
  std::vector<std::string> stalled_;
  std::vector<int> held_;
};

}  // namespace pelkor::testing
