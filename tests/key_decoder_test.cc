// The key decoder: terminal byte strings of each terminal family to BIOS key
// codes, timing of a lone Esc, cursor reports among keys, and garbage input.
#include "platform/host/terminal/key_decoder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace kelm::host {
namespace {

std::vector<KeyCode> Drain(KeyDecoder& decoder) {
  std::vector<KeyCode> keys;
  KeyCode key;
  while (decoder.NextKey(&key)) keys.push_back(key);
  return keys;
}

// Feeds `bytes` as one read at t=0 and lets the wait pass.
std::vector<KeyCode> DecodeAll(const std::string& bytes, Byte erase = 0x7F) {
  KeyDecoder decoder(erase);
  decoder.Feed(bytes, 0);
  decoder.Expire(1000);
  return Drain(decoder);
}

std::string Hex(const std::string& bytes) {
  std::string out;
  char buffer[8];
  for (const char c : bytes) {
    std::snprintf(buffer, sizeof buffer, "%02X ", static_cast<unsigned char>(c));
    out += buffer;
  }
  return out;
}

struct KeyCase {
  const char* family;
  std::string bytes;
  KeyCode key;
};

TEST(KeyDecoderTest, SequencesOfEachTerminalFamily) {
  const KeyCase cases[] = {
      // Plain bytes.
      {"any", "a", 0x1E61},
      {"any", "A", 0x1E41},
      {"any", "1", 0x0231},
      {"any", " ", 0x3920},
      {"any", "~", 0x297E},
      {"any", "\r", 0x1C0D},
      {"any", "\t", 0x0F09},
      {"any", "\n", 0x240A},
      {"any", "\x03", 0x2E03},
      {"any", "\x01", 0x1E01},
      {"any", "\x1a", 0x2C1A},
      {"any", "\x1c", 0x2B1C},
      {"any", "\x1d", 0x1B1D},
      {"any", std::string(1, '\0'), 0x0300},
      {"any", "\x7f", 0x0E08},
      {"any", "\x08", 0x2308},
      // xterm, VTE and tmux.
      {"xterm", "\x1b[A", 0x4800},
      {"xterm", "\x1b[B", 0x5000},
      {"xterm", "\x1b[C", 0x4D00},
      {"xterm", "\x1b[D", 0x4B00},
      {"xterm", "\x1b[H", 0x4700},
      {"xterm", "\x1b[F", 0x4F00},
      {"xterm", "\x1b[2~", 0x5200},
      {"xterm", "\x1b[3~", 0x5300},
      {"xterm", "\x1b[5~", 0x4900},
      {"xterm", "\x1b[6~", 0x5100},
      {"xterm", "\x1bOP", 0x3B00},
      {"xterm", "\x1bOQ", 0x3C00},
      {"xterm", "\x1bOR", 0x3D00},
      {"xterm", "\x1bOS", 0x3E00},
      {"xterm", "\x1b[15~", 0x3F00},
      {"xterm", "\x1b[17~", 0x4000},
      {"xterm", "\x1b[21~", 0x4400},
      {"xterm", "\x1b[23~", 0x8500},
      {"xterm", "\x1b[24~", 0x8600},
      {"xterm", "\x1b[1;5D", 0x7300},
      {"xterm", "\x1b[1;5C", 0x7400},
      {"xterm", "\x1b[1;5A", 0x8D00},
      {"xterm", "\x1b[1;5B", 0x9100},
      {"xterm", "\x1b[1;5H", 0x7700},
      {"xterm", "\x1b[1;5F", 0x7500},
      {"xterm", "\x1b[5;5~", 0x8400},
      {"xterm", "\x1b[6;5~", 0x7600},
      {"xterm", "\x1b[2;5~", 0x9200},
      {"xterm", "\x1b[3;5~", 0x9300},
      {"xterm", "\x1b[1;3D", 0x9B00},
      {"xterm", "\x1b[1;3C", 0x9D00},
      {"xterm", "\x1b[1;3A", 0x9800},
      {"xterm", "\x1b[1;3H", 0x9700},
      {"xterm", "\x1b[5;3~", 0x9900},
      {"xterm", "\x1b[1;2P", 0x5400},
      {"xterm", "\x1b[1;2R", 0x5600},
      {"xterm", "\x1b[1;5P", 0x5E00},
      {"xterm", "\x1b[1;5R", 0x6000},
      {"xterm", "\x1b[1;3P", 0x6800},
      {"xterm", "\x1b[15;3~", 0x6C00},
      {"xterm", "\x1b[15;5~", 0x6200},
      {"xterm", "\x1b[24;5~", 0x8A00},
      {"xterm", "\x1b[24;2~", 0x8800},
      {"xterm", "\x1b[1;6D", 0x7300},  // Ctrl-Shift: Ctrl wins
      {"xterm", "\x1b[1;9D", 0x9B00},  // Meta as Alt
      {"xterm", "\x1b[Z", 0x0F00},
      {"xterm", "\x1bOA", 0x4800},  // cursor-key application mode
      {"xterm", "\x1bOH", 0x4700},
      {"xterm", "\x1bOF", 0x4F00},
      {"xterm", "\x1bOM", 0x1C0D},
      // The keypad in application mode: its keys with NumLock on.
      {"xterm", "\x1bOn", 0x532E},
      {"xterm", "\x1bOp", 0x5230},
      {"xterm", "\x1bOk", 0x4E2B},
      {"xterm", "\x1b[E", 0x4C00},
      // Alt as an Esc prefix.
      {"tmux",
       "\x1b"
       "a",
       0x1E00},
      {"tmux", "\x1bx", 0x2D00},
      {"tmux", "\x1bX", 0x2D00},
      {"tmux",
       "\x1b"
       "1",
       0x7800},
      {"tmux",
       "\x1b"
       "0",
       0x8100},
      {"tmux", "\x1b-", 0x8200},
      {"tmux", "\x1b=", 0x8300},
      {"tmux", "\x1b\x7f", 0x0E00},
      {"tmux", "\x1b\r", 0x1C00},
      {"tmux", "\x1b\x1b[A", 0x9800},  // Alt-Up
      {"tmux", "\x1b[1~", 0x4700},
      {"tmux", "\x1b[4~", 0x4F00},
      // The Linux console.
      {"linux", "\x1b[[A", 0x3B00},
      {"linux", "\x1b[[B", 0x3C00},
      {"linux", "\x1b[[C", 0x3D00},
      {"linux", "\x1b[[D", 0x3E00},
      {"linux", "\x1b[[E", 0x3F00},
      {"linux", "\x1b[25~", 0x5400},
      {"linux", "\x1b[28~", 0x5600},
      {"linux", "\x1b[G", 0x4C00},
      {"linux", "\x1b\t", 0x0F00},
      // rxvt.
      {"rxvt", "\x1b[7~", 0x4700},
      {"rxvt", "\x1b[8~", 0x4F00},
      {"rxvt", "\x1bOd", 0x7300},
      {"rxvt", "\x1bOc", 0x7400},
      {"rxvt", "\x1bOa", 0x8D00},
      {"rxvt", "\x1b[d", 0x4B00},
      {"rxvt", "\x1b[7^", 0x7700},
      {"rxvt", "\x1b[5^", 0x8400},
      {"rxvt", "\x1b[11~", 0x3B00},
      {"rxvt", "\x1b[14~", 0x3E00},
      {"rxvt", "\x1b[11^", 0x5E00},
      {"rxvt", "\x1b[3$", 0x5300},
      // Typed characters beyond ASCII.
      {"utf-8", "\xC3\xA9", 0x0082},
      {"utf-8", "\xE2\x96\x91", 0x00B0},
      {"utf-8", "\xE2\x82\xAC", kUnmappedCharacterKey},  // the euro sign
      {"utf-8", "\xE2\x98\xBA", kUnmappedCharacterKey},  // a glyph of a control code
      {"latin-1", "\xE9", 0x0082},
  };
  for (const KeyCase& c : cases) {
    const std::vector<KeyCode> keys = DecodeAll(c.bytes);
    ASSERT_EQ(keys.size(), 1u) << c.family << ": " << Hex(c.bytes);
    EXPECT_EQ(keys[0], c.key) << c.family << ": " << Hex(c.bytes) << "gave " << std::hex << keys[0];
  }
}

TEST(KeyDecoderTest, EraseCharacterDecidesBackspace) {
  EXPECT_EQ(DecodeAll("\x7f\x08", 0x7F), (std::vector<KeyCode>{0x0E08, 0x2308}));
  EXPECT_EQ(DecodeAll("\x7f\x08", 0x08), (std::vector<KeyCode>{0x0E7F, 0x0E08}));
}

TEST(KeyDecoderTest, SequenceSplitAcrossReads) {
  const std::string bytes = "\x1b[1;5D";
  for (std::size_t cut = 1; cut < bytes.size(); ++cut) {
    KeyDecoder decoder(0x7F);
    decoder.Feed(bytes.substr(0, cut), 100);
    EXPECT_FALSE(decoder.HasKey()) << cut;
    EXPECT_EQ(decoder.Deadline(), 100 + kDefaultEscapeWaitMs) << cut;
    decoder.Feed(bytes.substr(cut), 110);
    EXPECT_EQ(Drain(decoder), std::vector<KeyCode>{0x7300}) << cut;
    EXPECT_EQ(decoder.Deadline(), -1);
  }
  // Byte by byte, each within the wait of the last.
  KeyDecoder decoder(0x7F);
  for (std::size_t i = 0; i < bytes.size(); ++i)
    decoder.Feed(bytes.substr(i, 1), 20 * static_cast<std::int64_t>(i));
  EXPECT_EQ(Drain(decoder), std::vector<KeyCode>{0x7300});
}

TEST(KeyDecoderTest, LoneEscOnlyAfterItsWait) {
  KeyDecoder decoder(0x7F);
  decoder.Feed("\x1b", 1000);
  decoder.Expire(1000 + kDefaultEscapeWaitMs - 1);
  EXPECT_FALSE(decoder.HasKey());
  decoder.Expire(1000 + kDefaultEscapeWaitMs);
  EXPECT_EQ(Drain(decoder), std::vector<KeyCode>{0x011B});

  // Esc and a key in one read are the Alt key.
  decoder.Feed("\x1bx", 2000);
  EXPECT_EQ(Drain(decoder), std::vector<KeyCode>{0x2D00});

  // Esc, then a key read after the wait (the host missed the deadline): two keys.
  decoder.Feed("\x1b", 3000);
  decoder.Feed("x", 3100);
  EXPECT_EQ(Drain(decoder), (std::vector<KeyCode>{0x011B, 0x2D78}));

  // An unfinished sequence at the deadline is dropped, not leaked.
  decoder.Feed("\x1b[1;5", 4000);
  decoder.Expire(5000);
  decoder.Feed("a", 5001);
  EXPECT_EQ(Drain(decoder), std::vector<KeyCode>{0x1E61});
}

TEST(KeyDecoderTest, CursorReportOrModifiedF3) {
  // Nothing awaited: CSI 1;5 R is Ctrl-F3, and a report of another row is dropped.
  EXPECT_EQ(DecodeAll("\x1b[1;5R\x1b[24;80R"), std::vector<KeyCode>{0x6000});

  KeyDecoder decoder(0x7F);
  decoder.ExpectCursorReport();
  decoder.Feed("\x1b[1;5R", 0);
  EXPECT_FALSE(decoder.HasKey());
  int row = 0;
  int column = 0;
  ASSERT_TRUE(decoder.TakeCursorReport(&row, &column));
  EXPECT_EQ(row, 1);
  EXPECT_EQ(column, 5);
  EXPECT_EQ(decoder.ReportsAwaited(), 0);
  decoder.Feed("\x1b[1;5R", 10);  // the report came: Ctrl-F3 again
  EXPECT_EQ(Drain(decoder), std::vector<KeyCode>{0x6000});
  EXPECT_FALSE(decoder.TakeCursorReport(&row, &column));
}

TEST(KeyDecoderTest, KeysAroundAReportKeepTheirOrder) {
  KeyDecoder decoder(0x7F);
  decoder.ExpectCursorReport();
  // Type-ahead before the reply, the reply split, more keys after it.
  decoder.Feed("ab\x1b[D\x1bOP\x1b[12;", 0);
  decoder.Feed("40Rc\r", 5);
  EXPECT_EQ(Drain(decoder), (std::vector<KeyCode>{0x1E61, 0x3062, 0x4B00, 0x3B00, 0x2E63, 0x1C0D}));
  int row = 0;
  int column = 0;
  ASSERT_TRUE(decoder.TakeCursorReport(&row, &column));
  EXPECT_EQ(row, 12);
  EXPECT_EQ(column, 40);
}

// The cursor-style answer xterm gives, and the refusal.
const std::string kStyleAnswer = "\x1bP1$r4 q\x1b\\";
const std::string kStyleRefused = "\x1bP0$r\x1b\\";

struct StyleCase {
  const char* name;
  bool awaited;
  std::vector<std::string> reads;  // fed 5 ms apart, within the wait
  std::vector<KeyCode> keys;
  int style;  // the answer taken, -2 for none
};

TEST(KeyDecoderTest, DeviceControlStringsAndTheCursorStyleAnswer) {
  const std::vector<KeyCode> ab_c = {0x1E61, 0x3062, 0x2E63};
  const StyleCase cases[] = {
      {"answer awaited", true, {"ab" + kStyleAnswer + "c"}, ab_c, 4},
      {"answer not awaited", false, {"ab" + kStyleAnswer + "c"}, ab_c, -2},
      {"8-bit ST",
       true,
       {"ab\x1bP1$r2 q\x9c"
        "c"},
       ab_c,
       2},
      {"refused", true, {"ab" + kStyleRefused + "c"}, ab_c, -1},
      {"answer of another setting", true, {"ab\x1bP1$r0m\x1b\\c"}, ab_c, -1},
      {"split in the introducer", true, {"ab\x1b", "P1$r4 q\x1b\\c"}, ab_c, 4},
      {"split in the text", true, {"ab\x1bP1$r", "4 q\x1b\\c"}, ab_c, 4},
      {"split in the terminator", true, {"ab\x1bP1$r4 q\x1b", "\\c"}, ab_c, 4},
      {"byte by byte",
       true,
       {"a", "b", "\x1b", "P", "1", "$", "r", "4", " ", "q", "\x1b", "\\", "c"},
       ab_c,
       4},
      {"keys in sequences around it",
       true,
       {"\x1b[D" + kStyleAnswer + "\x1bOP"},
       {0x4B00, 0x3B00},
       4},
      {"followed by the cursor report", true, {"a" + kStyleAnswer + "\x1b[5;1R"}, {0x1E61}, 4},
      {"after the cursor report", true, {"a\x1b[5;1R" + kStyleAnswer + "b"}, {0x1E61, 0x3062}, -2},
      {"any other DCS", true, {"a\x1bP>|xterm(379)\x1b\\b"}, {0x1E61, 0x3062}, -2},
      {"longer than any held",
       false,
       {"a\x1bP" + std::string(300, 'x'), std::string(300, 'y') + "\x1b", "\\b"},
       {0x1E61, 0x3062},
       -2},
      {"cancelled by CAN",
       false,
       {"a\x1bPxx\x18"
        "b"},
       {0x1E61, 0x3062},
       -2},
      {"broken off by a key sequence", false, {"a\x1bPxx\x1b[A"}, {0x1E61, 0x4800}, -2},
      {"Esc P alone is Alt-P", false, {"\x1bP"}, {0x1900}, -2},
      {"Esc P before another key is Alt-P", false, {"\x1bP\x1b[A"}, {0x1900, 0x4800}, -2},
  };
  for (const StyleCase& c : cases) {
    KeyDecoder decoder(0x7F);
    if (c.awaited) decoder.ExpectCursorStyleReport();
    decoder.ExpectCursorReport();
    std::int64_t now = 0;
    for (const std::string& bytes : c.reads) {
      decoder.Feed(bytes, now);
      now += 5;
    }
    decoder.Expire(now + 1000);
    EXPECT_EQ(Drain(decoder), c.keys) << c.name;
    int style = -2;
    decoder.TakeCursorStyleReport(&style);
    EXPECT_EQ(style, c.style) << c.name;
    EXPECT_EQ(decoder.Deadline(), -1) << c.name;
  }
}

TEST(KeyDecoderTest, OnlyOneStyleAnswerWhileAwaited) {
  KeyDecoder decoder(0x7F);
  decoder.ExpectCursorStyleReport();
  decoder.Feed(kStyleAnswer + "\x1bP1$r2 q\x1b\\", 0);
  int style = -2;
  ASSERT_TRUE(decoder.TakeCursorStyleReport(&style));
  EXPECT_EQ(style, 4);  // the second was no answer: dropped
  EXPECT_FALSE(decoder.TakeCursorStyleReport(&style));
  // Cancelled before it came: a late answer is dropped too.
  decoder.ExpectCursorStyleReport();
  decoder.CancelCursorStyleReport();
  decoder.Feed("x" + kStyleAnswer, 10);
  EXPECT_FALSE(decoder.TakeCursorStyleReport(&style));
  EXPECT_EQ(Drain(decoder), std::vector<KeyCode>{0x2D78});
}

TEST(KeyDecoderTest, UnterminatedDcsIsDroppedAtItsWait) {
  for (const bool via_expire : {true, false}) {
    KeyDecoder decoder(0x7F);
    decoder.ExpectCursorStyleReport();
    decoder.Feed("a\x1bP1$r4 q", 100);
    EXPECT_EQ(Drain(decoder), std::vector<KeyCode>{0x1E61});
    EXPECT_EQ(decoder.Deadline(), 100 + kDefaultEscapeWaitMs);
    decoder.Expire(100 + kDefaultEscapeWaitMs - 1);  // still waiting for its end
    EXPECT_FALSE(decoder.HasKey());
    // After the wait, typed keys are keys again, and what ended no DCS is no
    // answer: with Expire() called in time, or the next read coming late.
    if (via_expire) decoder.Expire(100 + kDefaultEscapeWaitMs);
    decoder.Feed("b\x1b\\c\x1b[A", 200);
    EXPECT_EQ(Drain(decoder), (std::vector<KeyCode>{0x3062, 0x2B00, 0x2E63, 0x4800})) << via_expire;
    int style = -2;
    EXPECT_FALSE(decoder.TakeCursorStyleReport(&style));
  }
  // The same for one too long to hold: its rest is dropped up to the wait.
  KeyDecoder decoder(0x7F);
  decoder.Feed("\x1bP" + std::string(400, 'x'), 100);
  decoder.Feed("yyy", 110);
  EXPECT_FALSE(decoder.HasKey());
  EXPECT_EQ(decoder.Deadline(), 110 + kDefaultEscapeWaitMs);
  decoder.Expire(110 + kDefaultEscapeWaitMs);
  EXPECT_EQ(decoder.Deadline(), -1);
  decoder.Feed("b", 300);
  EXPECT_EQ(Drain(decoder), std::vector<KeyCode>{0x3062});
}

TEST(KeyDecoderTest, UnwantedSequencesAreSwallowedWhole) {
  const std::string cases[] = {
      "\x1b[200~",       // bracketed paste start
      "\x1b[201~",       // and end
      "\x1b[?1;2c",      // device attributes reply
      "\x1b[?1036;2$y",  // mode report
      "\x1b[99~",        // unknown number
      "\x1b[1;5X",       // unknown final
      "\x1b[>0;276;0c",  // secondary attributes
      "\x1b[27;5;13~",   // modified other key
      "\x1b[97;5u",      // kitty
  };
  for (const std::string& bytes : cases) {
    EXPECT_EQ(DecodeAll("<" + bytes + ">"), (std::vector<KeyCode>{0x333C, 0x343E})) << Hex(bytes);
  }
  // Pasted text between the markers arrives as typed keys.
  EXPECT_EQ(DecodeAll("\x1b[200~hi\x1b[201~"), (std::vector<KeyCode>{0x2368, 0x1769}));
}

TEST(KeyDecoderTest, InterruptedSequenceDoesNotEatTheNextKey) {
  // A sequence broken off by a new Esc: the broken part goes, the new key stays.
  EXPECT_EQ(DecodeAll("\x1b[1;\x1b[A"), std::vector<KeyCode>{0x4800});
  // Esc Esc then a letter: Esc, then Alt-letter.
  EXPECT_EQ(DecodeAll("\x1b\x1bq"), (std::vector<KeyCode>{0x011B, 0x1000}));
}

TEST(KeyDecoderTest, ClearDropsKeysAndHeldBytes) {
  KeyDecoder decoder(0x7F);
  decoder.Feed("ab\x1b[", 0);
  decoder.Clear();
  EXPECT_FALSE(decoder.HasKey());
  EXPECT_EQ(decoder.Deadline(), -1);
  decoder.Feed("A", 1);  // not the end of the dropped CSI
  EXPECT_EQ(Drain(decoder), std::vector<KeyCode>{0x1E41});
}

TEST(KeyDecoderTest, ClearEndsADcsTooLongToHold) {
  // Its start dropped, the decoder skips the rest of such a DCS up to its
  // end; after a flush, the keys typed next are keys again at once.
  KeyDecoder decoder(0x7F);
  decoder.Feed("\x1bP" + std::string(300, 'q'), 0);
  decoder.Clear();
  EXPECT_EQ(decoder.Deadline(), -1);
  decoder.Feed("ab", 1);
  EXPECT_EQ(Drain(decoder), (std::vector<KeyCode>{0x1E61, 0x3062}));
}

TEST(KeyDecoderTest, RandomBytesNeverCrashOrHold) {
  std::mt19937 random(437);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> length(1, 12);
  // Bias towards the bytes sequences are made of.
  const std::string alphabet = "\x1b[O;0123456789~ABCDHFPQRS$^@?\xC3\xA9\xE2\\\x9c\x18 qr";
  KeyDecoder decoder(0x7F);
  decoder.ExpectCursorReport();
  decoder.ExpectCursorStyleReport();
  std::int64_t now = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string chunk;
    const int n = length(random);
    for (int i = 0; i < n; ++i) {
      chunk += (byte(random) & 1)
                   ? static_cast<char>(byte(random))
                   : alphabet[static_cast<std::size_t>(byte(random)) % alphabet.size()];
    }
    now += byte(random) % 50;
    decoder.Feed(chunk, now);
    // Bytes are held only with a deadline of this read.
    if (decoder.Deadline() >= 0) {
      EXPECT_EQ(decoder.Deadline(), now + kDefaultEscapeWaitMs);
    }
    if (round % 7 == 0) decoder.Expire(now + kDefaultEscapeWaitMs);
    Drain(decoder);
    int row;
    int column;
    while (decoder.TakeCursorReport(&row, &column)) decoder.ExpectCursorReport();
    int style;
    if (decoder.TakeCursorStyleReport(&style)) {
      EXPECT_GE(style, -1);
      EXPECT_LE(style, 6);
      decoder.ExpectCursorStyleReport();
    }
  }
  decoder.Expire(now + 1000);
  EXPECT_EQ(decoder.Deadline(), -1);
}

}  // namespace
}  // namespace kelm::host
