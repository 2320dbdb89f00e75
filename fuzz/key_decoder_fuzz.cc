// Fuzzes the host key decoder with arbitrary bytes, split into arbitrary
// reads at arbitrary increasing times, with expiries, cursor-report
// expectations and draining of keys in between. Beyond "never crashes" (and,
// through libFuzzer's timeout, "never spins"), it checks:
// - a read holding no Esc and no byte of 80h or above, arriving when nothing
//   is held, gives exactly one key per byte, in order, each printable byte
//   20h-7Eh as itself (so no printable byte outside a sequence is lost);
// - an expiry at or after Deadline() resolves every held byte, and
//   Deadline() is otherwise -1 or the last read's time plus the wait;
// - no more keys come out than bytes went in, no more cursor reports than
//   were awaited;
// - the keys of a short stream do not depend on how it is split into reads.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "platform/host/terminal/key_decoder.h"

namespace {

using kelm::Byte;
using kelm::KeyCode;
using kelm::host::KeyDecoder;

class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool done() const { return at_ >= size_; }
  Byte Next() { return at_ < size_ ? data_[at_++] : 0; }
  std::size_t Take(std::size_t count, const Byte** bytes) {
    if (count > size_ - at_) count = size_ - at_;
    *bytes = data_ + at_;
    at_ += count;
    return count;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

void Drain(KeyDecoder& decoder, std::vector<KeyCode>* keys) {
  KeyCode key = 0;
  while (decoder.NextKey(&key)) keys->push_back(key);
  KELM_FUZZ_CHECK(!decoder.HasKey(), "no key is left after draining");
}

bool IsPlain(const Byte* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (bytes[i] == 0x1B || bytes[i] >= 0x80) return false;
  }
  return true;
}

// The keys of `stream` fed at one time in the reads that `split` chooses
// (bit i set: a read ends after byte i), then expired.
std::vector<KeyCode> DecodeSplit(Byte erase, const Byte* stream, std::size_t size,
                                 std::uint64_t split) {
  KeyDecoder decoder(erase);
  std::size_t begin = 0;
  for (std::size_t i = 0; i < size; ++i) {
    if (i + 1 == size || ((split >> i) & 1) != 0) {
      decoder.Feed(stream + begin, i + 1 - begin, 1000);
      begin = i + 1;
    }
  }
  decoder.Expire(1000 + 10 * kelm::host::kDefaultEscapeWaitMs);
  std::vector<KeyCode> keys;
  Drain(decoder, &keys);
  return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2 || size > 4096) return 0;
  Reader in(data, size);
  const Byte options = in.Next();
  const Byte erase = (options & 1) != 0 ? 0x08 : 0x7F;
  const int wait = 1 + in.Next() % 100;
  KeyDecoder decoder(erase, wait);

  std::int64_t now = 0;
  std::int64_t last_feed = 0;
  std::size_t bytes_in = 0;
  std::size_t keys_out = 0;
  int reports_asked = 0;
  int reports_taken = 0;
  std::vector<KeyCode> keys;
  std::vector<Byte> stream;  // every byte fed, for the split check

  while (!in.done()) {
    const Byte op = in.Next();
    switch (op & 7) {
      case 0:
      case 1:
      case 2: {  // a read: (op >> 3) + 1 bytes after a pause of the next byte's ms
        now += in.Next();
        const Byte* bytes = nullptr;
        const std::size_t count = in.Take((op >> 3) + 1u, &bytes);
        stream.insert(stream.end(), bytes, bytes + count);
        const bool clean = decoder.Deadline() == -1;
        Drain(decoder, &keys);
        keys_out += keys.size();
        keys.clear();
        decoder.Feed(bytes, count, now);
        last_feed = now;
        bytes_in += count;
        if (clean && IsPlain(bytes, count)) {
          KELM_FUZZ_CHECK(decoder.Deadline() == -1, "plain bytes are never held");
          Drain(decoder, &keys);
          KELM_FUZZ_CHECK(keys.size() == count, "each plain byte is one key");
          for (std::size_t i = 0; i < count; ++i) {
            const Byte b = bytes[i];
            const KeyCode key = keys[i];
            if (b == 0x08 || b == 0x7F) {
              KELM_FUZZ_CHECK(key == 0x0E08 || key == 0x2308 || key == 0x0E7F,
                              "Backspace, Ctrl-H or Ctrl-Backspace");
            } else {
              KELM_FUZZ_CHECK((key & 0xFF) == b, "a plain byte is its own character");
              if (b >= 0x20) KELM_FUZZ_CHECK((key >> 8) != 0, "a printable key has a scan code");
            }
          }
        }
        break;
      }
      case 3: {  // an expiry, at, before or after the deadline
        now += in.Next();
        const std::int64_t deadline = decoder.Deadline();
        decoder.Expire(now);
        if (deadline != -1 && now >= deadline) {
          KELM_FUZZ_CHECK(decoder.Deadline() == -1, "an expiry resolves every held byte");
        }
        break;
      }
      case 4:
      case 5: {  // take some keys
        const int count = op >> 3;
        KeyCode key = 0;
        for (int i = 0; i < count; ++i) {
          KeyCode peeked = 0;
          const bool has = decoder.PeekKey(&peeked);
          KELM_FUZZ_CHECK(has == decoder.HasKey(), "PeekKey and HasKey agree");
          if (!decoder.NextKey(&key)) break;
          KELM_FUZZ_CHECK(has && key == peeked, "NextKey takes the key PeekKey showed");
          keys.push_back(key);
        }
        break;
      }
      case 6: {
        if ((op & 0x08) != 0) {
          decoder.ExpectCursorReport();
          ++reports_asked;
        } else if ((op & 0x10) != 0) {
          decoder.CancelCursorReports();
        }
        int row = 0;
        int column = 0;
        while (decoder.TakeCursorReport(&row, &column)) {
          ++reports_taken;
          KELM_FUZZ_CHECK(row >= 0 && column >= 0, "a report's numbers are not negative");
        }
        KELM_FUZZ_CHECK(decoder.ReportsAwaited() >= 0, "awaited reports are not negative");
        break;
      }
      case 7:
        if ((op & 0xF8) == 0xF8) {
          decoder.Clear();
          KELM_FUZZ_CHECK(!decoder.HasKey() && decoder.Deadline() == -1, "Clear empties");
        }
        break;
    }
    const std::int64_t deadline = decoder.Deadline();
    KELM_FUZZ_CHECK(deadline == -1 || deadline == last_feed + wait,
                    "the deadline is the last read's time plus the wait");
  }

  decoder.Expire(now + wait);
  KELM_FUZZ_CHECK(decoder.Deadline() == -1, "the final expiry resolves every held byte");
  Drain(decoder, &keys);
  keys_out += keys.size();
  KELM_FUZZ_CHECK(keys_out <= bytes_in, "never more keys than bytes");
  KELM_FUZZ_CHECK(reports_taken <= reports_asked, "never more reports than were awaited");

  // Splitting: below the longest held sequence, how the bytes are divided
  // into reads (all at one time) does not change the keys.
  if (!stream.empty() && stream.size() < 64) {
    std::uint64_t split = 0;
    for (std::size_t i = 0; i < size; ++i) split = split * 131 + data[i];
    const std::vector<KeyCode> whole = DecodeSplit(erase, stream.data(), stream.size(), 0);
    const std::vector<KeyCode> bytewise = DecodeSplit(erase, stream.data(), stream.size(), ~0ull);
    const std::vector<KeyCode> split_keys = DecodeSplit(erase, stream.data(), stream.size(), split);
    KELM_FUZZ_CHECK(whole == bytewise, "byte-by-byte reads give the keys of one read");
    KELM_FUZZ_CHECK(whole == split_keys, "any split gives the keys of one read");
  }
  return 0;
}
