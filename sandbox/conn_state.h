// The per-connection state behind Conn, shared by the connection loop and
// the Conn that the handler writes through. Internal to the server.
#ifndef QX_SANDBOX_CONN_STATE_H_
#define QX_SANDBOX_CONN_STATE_H_

#include <atomic>
#include <cstdint>
#include <string_view>

#include <openssl/ssl.h>

namespace sandbox {

class ConnState {
 public:
  // `ssl`, when not null, carries the connection (its handshake is done);
  // it stays owned by the caller.
  ConnState(int fd, const std::atomic<bool>* stopping, SSL* ssl = nullptr)
      : fd_(fd), stopping_(stopping), ssl_(ssl) {}

  // Forgets the previous reply; called before each request is handed out.
  void BeginReply(bool head_only);

  // Sends all of `bytes`; false (and the connection is broken) on failure.
  bool SendAll(std::string_view bytes);
  // Receives up to `n` bytes; 0 at the end of data or on failure.
  size_t Recv(char* p, size_t n);

  // Remembers how the reply head frames the body.
  void NoteHead(int status, int64_t content_length, bool says_close);
  void CountBody(int64_t n) { body_written_ += n; }

  // Half-closes so that the peer sees the end of data after what was sent.
  void Drop();

  // False when the peer went away or the server is stopping within `ms`.
  bool Wait(int ms);

  // Whether the reply just finished leaves the connection usable for
  // another request: complete, delimited by its length, and not closed.
  bool ReplyAllowsKeepAlive() const;

  bool stopping() const { return stopping_->load(std::memory_order_acquire); }
  bool head_only() const { return head_only_; }
  bool head_written() const { return head_written_; }
  bool broken() const { return broken_; }
  int64_t body_written() const { return body_written_; }
  // Bytes of this connection the peer's TCP has acknowledged; -1 when the
  // system cannot tell.
  int64_t BytesAcked() const;

 private:
  int fd_;
  const std::atomic<bool>* stopping_;
  SSL* ssl_;
  bool head_only_ = false;
  bool head_written_ = false;
  bool broken_ = false;
  bool says_close_ = false;
  int status_ = 0;
  int64_t content_length_ = -1;
  int64_t body_written_ = 0;
};

}  // namespace sandbox

#endif  // QX_SANDBOX_CONN_STATE_H_
