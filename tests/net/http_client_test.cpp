// The HTTP client against the local server of tests/support: what it answers,
// what it refuses, and the reason of every failure.

#include "net/http_client.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/http_server.h"

namespace pelkor {
namespace {

using namespace std::chrono_literals;
using testing::CannedAnswer;
using testing::HttpServer;

enum class Server { answers, neverAnswers, none };

struct GetCase {
  const char* name;
  Server server = Server::answers;
  // What the server answers, by path; "{origin}" in a header line becomes
  // the server's "http://127.0.0.1:PORT".
  std::vector<std::pair<std::string, CannedAnswer>> answers{};
  std::size_t maxBody_bytes = 1000;
  long maxRedirects = 3;
  std::chrono::milliseconds totalTimeout = 5s;
  // An answer (when kind is none) ...
  long status = 0;
  std::string body{};
  std::string contentType{};
  // ... or a failure; "{host}" in the reason is the server's 127.0.0.1:PORT,
  // and no reason at all stands for libcurl's words (only not empty).
  HttpFailureKind kind = HttpFailureKind::none;
  const char* reason = nullptr;
};

std::string replaced(std::string text, const std::string& name, const std::string& value) {
  for (auto at = text.find(name); at != std::string::npos; at = text.find(name, at)) {
    text.replace(at, name.size(), value);
    at += value.size();
  }
  return text;
}

class Get : public ::testing::TestWithParam<GetCase> {};

TEST_P(Get, AnswersOrFailsWithItsReason) {
  const GetCase& c = GetParam();
  std::unique_ptr<HttpServer> server;
  uint16_t port = 0;
  if (c.server == Server::none) {
    port = HttpServer::closedPort();
  } else {
    server = std::make_unique<HttpServer>(c.server == Server::neverAnswers);
    port = server->port();
    for (auto [path, canned] : c.answers) {
      for (std::string& line : canned.headers) line = replaced(line, "{origin}", server->origin());
      server->answer(path, canned);
    }
  }
  const std::string host = "127.0.0.1:" + std::to_string(port);

  HttpRequest request;
  request.url = "http://" + host + "/a";
  request.maxBody_bytes = c.maxBody_bytes;
  request.maxRedirects = c.maxRedirects;
  request.connectTimeout = 5s;
  request.totalTimeout = c.totalTimeout;
  HttpFailure failure;
  const Result<HttpAnswer> answer = httpGet(request, &failure);

  EXPECT_EQ(failure.kind, c.kind);
  if (c.kind == HttpFailureKind::none) {
    ASSERT_TRUE(answer.ok()) << answer.reason();
    EXPECT_EQ(answer->status, c.status);
    EXPECT_EQ(std::string(answer->body.begin(), answer->body.end()), c.body);
    EXPECT_EQ(answer->contentType, c.contentType);
  } else {
    ASSERT_FALSE(answer.ok());
    if (c.reason != nullptr) {
      EXPECT_EQ(answer.reason(), replaced(c.reason, "{host}", host));
    } else {
      EXPECT_FALSE(answer.reason().empty());
      EXPECT_EQ(answer.reason(), failure.libcurlWords);
    }
  }
}

CannedAnswer redirectTo(const std::string& location) {
  return {.status = 302, .contentType = "", .headers = {"Location: " + location}};
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Get,
    ::testing::Values(
        GetCase{.name = "ok",
                .answers = {{"/a",
                             {.status = 200,
                              .body = "hello",
                              .contentType = "text/plain; charset=utf-8"}}},
                .status = 200,
                .body = "hello",
                .contentType = "text/plain; charset=utf-8"},
        GetCase{.name = "no_content_type",
                .answers = {{"/a", {.status = 200, .body = "x", .contentType = ""}}},
                .status = 200,
                .body = "x"},
        // A 404 is an answer: a lookup tells "nothing there" from "no answer".
        GetCase{.name = "not_found",
                .status = 404,
                .body = "not found",
                .contentType = "application/octet-stream"},
        GetCase{.name = "server_error",
                .answers = {{"/a", {.status = 500, .body = "oops"}}},
                .kind = HttpFailureKind::httpStatus,
                .reason = "{host} answered HTTP 500"},
        GetCase{.name = "redirect_by_path_followed",
                .answers = {{"/a", redirectTo("/b")}, {"/b", {.status = 200, .body = "moved"}}},
                .status = 200,
                .body = "moved",
                .contentType = "application/octet-stream"},
        GetCase{
            .name = "redirect_to_http_url_followed",
            .answers = {{"/a", redirectTo("{origin}/b")}, {"/b", {.status = 200, .body = "moved"}}},
            .status = 200,
            .body = "moved",
            .contentType = "application/octet-stream"},
        GetCase{.name = "redirect_to_ftp_refused",
                .answers = {{"/a", redirectTo("ftp://127.0.0.1/b")}},
                .kind = HttpFailureKind::unsupportedScheme,
                .reason = "{host} redirected to ftp://127.0.0.1/b: unsupported scheme (only http "
                          "and https are followed)"},
        GetCase{.name = "redirect_to_file_refused",
                .answers = {{"/a", redirectTo("file:///etc/passwd")}},
                .kind = HttpFailureKind::unsupportedScheme,
                .reason = "{host} redirected to file:///etc/passwd: unsupported scheme (only http "
                          "and https are followed)"},
        GetCase{.name = "redirect_loop_bounded",
                .answers = {{"/a", redirectTo("/a")}},
                .maxRedirects = 2,
                .kind = HttpFailureKind::tooManyRedirects,
                .reason = "more than 2 redirects from {host}"},
        // With no redirects allowed, a redirect is a status like any other.
        GetCase{.name = "redirect_not_followed",
                .answers = {{"/a", redirectTo("/b")}},
                .maxRedirects = 0,
                .kind = HttpFailureKind::httpStatus,
                .reason = "{host} answered HTTP 302"},
        GetCase{.name = "body_at_the_cap",
                .answers = {{"/a", {.status = 200, .body = std::string(100, 'x')}}},
                .maxBody_bytes = 100,
                .status = 200,
                .body = std::string(100, 'x'),
                .contentType = "application/octet-stream"},
        GetCase{.name = "body_over_the_cap_announced",
                .answers = {{"/a", {.status = 200, .body = std::string(101, 'x')}}},
                .maxBody_bytes = 100,
                .kind = HttpFailureKind::tooLarge,
                .reason = "the answer from {host} is larger than 100 bytes"},
        GetCase{
            .name = "body_over_the_cap_unannounced",
            .answers = {{"/a", {.status = 200, .body = std::string(101, 'x'), .noLength = true}}},
            .maxBody_bytes = 100,
            .kind = HttpFailureKind::tooLarge,
            .reason = "the answer from {host} is larger than 100 bytes"},
        GetCase{.name = "cut_short",
                .answers = {{"/a", {.status = 200, .body = "part", .cutShort = true}}},
                .kind = HttpFailureKind::transfer},
        GetCase{.name = "connection_refused",
                .server = Server::none,
                .kind = HttpFailureKind::cannotConnect,
                .reason = "cannot connect to {host}: Connection refused"},
        GetCase{.name = "never_answers",
                .server = Server::neverAnswers,
                .totalTimeout = 1s,
                .kind = HttpFailureKind::timedOut,
                .reason = "no answer from {host} within 1 s"}),
    [](const auto& info) { return std::string(info.param.name); });

struct RefusedUrl {
  const char* name;
  const char* url;
  const char* reason;
};

class Refused : public ::testing::TestWithParam<RefusedUrl> {};

TEST_P(Refused, OnlyWebAddressesAreFetched) {
  HttpFailure failure;
  const Result<HttpAnswer> answer = httpGet({.url = GetParam().url}, &failure);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(failure.kind, HttpFailureKind::unsupportedScheme);
  EXPECT_EQ(answer.reason(), GetParam().reason);
}

INSTANTIATE_TEST_SUITE_P(
    Schemes, Refused,
    ::testing::Values(
        RefusedUrl{"file", "file:///etc/passwd",
                   "unsupported scheme \"file\" in file:///etc/passwd (only http and https)"},
        RefusedUrl{"ftp", "ftp://127.0.0.1/a",
                   "unsupported scheme \"ftp\" in ftp://127.0.0.1/a (only http and https)"},
        RefusedUrl{"upper_case", "FILE:///etc/passwd",
                   "unsupported scheme \"file\" in FILE:///etc/passwd (only http and https)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Request, SendsTheUserAgentAndTheExtraHeaders) {
  HttpServer server;
  server.answer("/a", {.status = 200, .body = "ok"});
  const Result<HttpAnswer> answer =
      httpGet({.url = server.url("/a"),
               .userAgent = "pelkor/1.2.3 ( https://example.org/pelkor )",
               .headers = {"Accept: application/json", "X-Test: yes"}});
  ASSERT_TRUE(answer.ok()) << answer.reason();
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].rfind("GET /a HTTP/1.1\r\n", 0), 0u) << requests[0];
  EXPECT_NE(requests[0].find("\r\nUser-Agent: pelkor/1.2.3 ( https://example.org/pelkor )\r\n"),
            std::string::npos)
      << requests[0];
  EXPECT_NE(requests[0].find("\r\nAccept: application/json\r\n"), std::string::npos);
  EXPECT_NE(requests[0].find("\r\nX-Test: yes\r\n"), std::string::npos);
}

TEST(Request, SendsNoUserAgentWhenThereIsNone) {
  HttpServer server;
  ASSERT_TRUE(httpGet({.url = server.url("/a")}).ok());
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].find("User-Agent:"), std::string::npos) << requests[0];
}

TEST(Request, ALineBreakInAHeaderIsRefusedBeforeAnythingIsSent) {
  HttpServer server;
  for (const HttpRequest& request :
       {HttpRequest{.url = server.url("/a"), .userAgent = "pelkor\r\nX-Evil: 1"},
        HttpRequest{.url = server.url("/a"), .headers = {"Accept: */*\nX-Evil: 1"}}}) {
    HttpFailure failure;
    const Result<HttpAnswer> answer = httpGet(request, &failure);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(failure.kind, HttpFailureKind::badRequest);
  }
  EXPECT_TRUE(server.requests().empty());
}

// A stop ends a wait for an answer that never comes, and one asked for
// before the exchange sends nothing.
TEST(Request, AStopEndsTheExchangeAndOneBeforeItSendsNothing) {
  HttpServer silent(/*neverAnswer=*/true);
  HttpFailure failure;
  Result<HttpAnswer> answer = httpGet({.url = silent.url("/a"),
                                       .connectTimeout = 60s,
                                       .totalTimeout = 60s,
                                       .stopped = [&silent] { return silent.accepted() > 0; }},
                                      &failure);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(failure.kind, HttpFailureKind::stopped);
  EXPECT_EQ(answer.reason(), "stopped");

  HttpServer server;
  answer = httpGet({.url = server.url("/a"), .stopped = [] { return true; }}, &failure);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(failure.kind, HttpFailureKind::stopped);
  EXPECT_EQ(server.accepted(), 0);
}

TEST(UrlHost, IsTheHostWithItsPort) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://www.accuraterip.com/accuraterip/a/b", "www.accuraterip.com"},
      {"https://user:secret@example.org:8443/x?y#z", "example.org:8443"},
      {"http://127.0.0.1:8080", "127.0.0.1:8080"},
      {"example.org/path", "example.org"},
      {"http://[::1]:80/", "[::1]:80"},
  };
  for (const auto& [url, host] : cases) EXPECT_EQ(urlHost(url), host) << url;
}

}  // namespace
}  // namespace pelkor
