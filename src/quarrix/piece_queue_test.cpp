// The hand-over between reading threads and the writing thread, with fewer
// chunks than anything waits for at once: every piece arrives, in each
// reading thread's order, and a stop ends every wait.
#include "quarrix/piece_queue.h"

#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace quarrix {
namespace {

// A reading thread's entries: each opened, its number as its data, ended.
void ReadEntries(PieceQueue& q, size_t first, size_t count) {
  for (size_t i = first; i < first + count; ++i) {
    Piece opened;
    opened.kind = Piece::Kind::kOpened;
    opened.entry = i;
    if (!q.Put(std::move(opened))) break;
    auto buf = q.Buffer();
    if (!buf) break;
    std::memcpy(buf.get(), &i, sizeof i);
    Piece data;
    data.entry = i;
    data.data = std::move(buf);
    data.len = sizeof i;
    if (!q.Put(std::move(data))) break;
    Piece end;
    end.kind = Piece::Kind::kEnd;
    end.entry = i;
    if (!q.Put(std::move(end))) break;
  }
  q.Close();
}

TEST(PieceQueueTest, ManySmallEntriesOfTwoThreadsPassThroughAFewChunksInOrder) {
  constexpr size_t kEach = 20000;
  for (size_t chunks : {1, 4, 64}) {
    SCOPED_TRACE(chunks);
    PieceQueue q(chunks, 2);
    std::thread a(ReadEntries, std::ref(q), 0, kEach);
    std::thread b(ReadEntries, std::ref(q), kEach, kEach);
    // What each thread's next piece must be: kOpened, kData, kEnd of its
    // next entry.
    size_t next[2] = {0, kEach};
    int step[2] = {0, 0};
    size_t pieces = 0;
    while (auto p = q.Take()) {
      ++pieces;
      int t = p->entry < kEach ? 0 : 1;
      ASSERT_EQ(p->entry, next[t]);
      const Piece::Kind order[] = {Piece::Kind::kOpened, Piece::Kind::kData, Piece::Kind::kEnd};
      ASSERT_EQ(p->kind, order[step[t]]);
      if (p->kind == Piece::Kind::kData) {
        size_t got = 0;
        ASSERT_EQ(p->len, sizeof got);
        std::memcpy(&got, p->data.get(), sizeof got);
        EXPECT_EQ(got, p->entry);
        q.Recycle(std::move(p->data));
      }
      if (++step[t] == 3) {
        step[t] = 0;
        ++next[t];
      }
    }
    a.join();
    b.join();
    EXPECT_EQ(pieces, 3 * 2 * kEach);
    EXPECT_EQ(next[0], kEach);
    EXPECT_EQ(next[1], 2 * kEach);
  }
}

TEST(PieceQueueTest, AStopEndsAReadingThreadWaitingForAChunk) {
  PieceQueue q(1);
  std::thread reader([&] {
    auto first = q.Buffer();
    Piece data;
    data.data = std::move(first);
    data.len = 1;
    EXPECT_TRUE(q.Put(std::move(data)));
    EXPECT_EQ(q.Buffer(), nullptr);  // the only chunk is never given back
    EXPECT_FALSE(q.Put(Piece{}));
    q.Close();
  });
  auto taken = q.Take();
  ASSERT_TRUE(taken);
  EXPECT_TRUE(taken->data);
  q.Stop();
  reader.join();
}

}  // namespace
}  // namespace quarrix
