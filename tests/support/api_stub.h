// A loopback stand-in for the API in tests: answers each path with a status
// and body set by the test and remembers every request it saw.
#ifndef QX_TESTS_SUPPORT_API_STUB_H_
#define QX_TESTS_SUPPORT_API_STUB_H_

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "sandbox/http_server.h"

namespace quarrix::testing {

class ApiStub {
 public:
  struct Answer {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    sandbox::HeaderList headers;  // after Content-Length
  };

  ApiStub() : server_([this](const sandbox::Request& r, sandbox::Conn& c) { Handle(r, c); }) {
    (void)server_.Start();
  }

  // The base URL of the API, with its trailing slash.
  std::string base() const { return server_.url() + "/api/"; }
  std::string url() const { return server_.url(); }

  void Answer(const std::string& path, int status, std::string body) {
    std::lock_guard lock(mu_);
    answers_[path] = {status, std::move(body)};
  }

  // Answers `path` with a redirect (302) to `location`.
  void Redirect(const std::string& path, std::string location) {
    std::lock_guard lock(mu_);
    answers_[path] = {302, "", "text/plain", {{"Location", std::move(location)}}};
  }

  std::vector<sandbox::Request> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }
  size_t count() const { return requests().size(); }

 private:
  void Handle(const sandbox::Request& r, sandbox::Conn& c) {
    struct Answer a{404, R"({"message":"no such path"})"};
    {
      std::lock_guard lock(mu_);
      requests_.push_back(r);
      if (auto it = answers_.find(r.path); it != answers_.end()) a = it->second;
    }
    sandbox::Reply(c, a.status, a.content_type, a.body, a.headers);
  }

  mutable std::mutex mu_;
  std::map<std::string, struct Answer> answers_;
  std::vector<sandbox::Request> requests_;
  sandbox::Server server_;
};

}  // namespace quarrix::testing

#endif  // QX_TESTS_SUPPORT_API_STUB_H_
