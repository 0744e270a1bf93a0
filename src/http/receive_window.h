// The receive window of a TCP connection, narrowed as the end of the bytes
// a reader wants comes near: the peer may then send those bytes at full
// pace, and little beyond them.
//
// Linux never moves the right edge of an advertised window back, and the
// edge follows the bytes that have arrived (not those read): a clamp set to
// "what is still to come" therefore holds the edge at the wanted end as long
// as it is renewed whenever bytes arrive. The buffer's autotuning stays on
// (the window scale is fixed at the handshake from the system's maximum),
// so far from the end the window grows as it always does. A clamp cannot
// shut the window, though: the least it leaves lets a little more in every
// round trip, which on a short link adds up; the buffer shuts it.
#ifndef QX_HTTP_RECEIVE_WINDOW_H_
#define QX_HTTP_RECEIVE_WINDOW_H_

#include <cstdint>

namespace quarrix::http {

// The largest receive window the system lets a socket reach (the maximum of
// net.ipv4.tcp_rmem); a clamp above it changes nothing.
int64_t WindowCeiling();

// Shrinks `fd`'s buffer to the least, so that the window shuts: once every
// byte wanted has arrived, even the least window a clamp leaves would let
// more in with every round trip. OpenBuffer gives it a large one again
// (and, like a buffer size set by hand, ends its autotuning).
void ShutBuffer(int fd);
void OpenBuffer(int fd);

// Bytes that have arrived on `fd` and wait to be read.
int64_t QueuedBytes(int fd);

// Lets `fd`'s window reach at most `bytes` beyond the last byte received
// (the system raises small values to its own least). Best effort: a failure
// leaves the window as it was.
void ClampWindow(int fd, int64_t bytes);

}  // namespace quarrix::http

#endif  // QX_HTTP_RECEIVE_WINDOW_H_
