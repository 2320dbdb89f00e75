// Cases of the Video contract and the BIOS teletype as data, and their
// runner, in the way of contract_table.h: run on the simulated PC and the
// Linux host by VideoContractTest.TheSharedVideoTableGivesTheKeptTranscript
// (tests/contract_table_test.cc) and as CONTRACT.COM in DOSBox
// (tests/dos/contract.sh); all must give tests/dos/contract_video.expected.
//
// Each case starts with a mode 3 set, so that on DOS, where the cases share
// one screen, each finds it as video_contract.h promises a fresh display:
// 25 x 80, page 0, every cell a space in attribute 7, the cursor at the
// top left. The teletype is System::ConsoleOutput with standard output the
// console. Freestanding, as contract_table.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"
#include "tests/dos/contract_table.h"

namespace kelm::contract_table::video_table {

struct Step {
  enum class Op : std::uint8_t {
    kEnd,
    kMode,    // a: the mode
    kMoveTo,  // a, b: row, column
    kShape,   // a, b: start and end line
    kPage,    // a: the page
    kOutput,  // text through the teletype
    kPut,     // a, b: row, column; c: character, d: attribute
    kScroll,  // a, b: top, bottom; c: lines, d: attribute
    kState,
    kCursor,
    kCell,  // a, b: row, column
    kRow,   // a: row
    kBios,  // a: offset in segment 40h
  };
  Op op;
  const char* text;
  std::uint8_t a, b, c, d;
};

struct Case {
  const char* name;
  const char* dosbox_departure;  // nullptr: DOSBox shows it as the BIOS does
  const Step* steps;
  // The departure is a VGA BIOS's, qemu's as well as DOSBox's (its reason
  // ends "; so does qemu's VGA BIOS"): the case runs on the stand-ins only,
  // on any DOS of a VGA machine.
  bool every_vga = false;
};

namespace steps {
using Op = Step::Op;
constexpr Step Mode(std::uint8_t mode) { return {Op::kMode, nullptr, mode, 0, 0, 0}; }
constexpr Step MoveTo(std::uint8_t row, std::uint8_t column) {
  return {Op::kMoveTo, nullptr, row, column, 0, 0};
}
constexpr Step Shape(std::uint8_t start, std::uint8_t end) {
  return {Op::kShape, nullptr, start, end, 0, 0};
}
constexpr Step Page(std::uint8_t page) { return {Op::kPage, nullptr, page, 0, 0, 0}; }
constexpr Step Output(const char* text) { return {Op::kOutput, text, 0, 0, 0, 0}; }
constexpr Step Put(std::uint8_t row, std::uint8_t column, char character, std::uint8_t attribute) {
  return {Op::kPut, nullptr, row, column, static_cast<std::uint8_t>(character), attribute};
}
constexpr Step Scroll(std::uint8_t top, std::uint8_t bottom, std::uint8_t lines,
                      std::uint8_t attribute) {
  return {Op::kScroll, nullptr, top, bottom, lines, attribute};
}
constexpr Step State() { return {Op::kState, nullptr, 0, 0, 0, 0}; }
constexpr Step Cursor() { return {Op::kCursor, nullptr, 0, 0, 0, 0}; }
constexpr Step Cell(std::uint8_t row, std::uint8_t column) {
  return {Op::kCell, nullptr, row, column, 0, 0};
}
constexpr Step Row(std::uint8_t row) { return {Op::kRow, nullptr, row, 0, 0, 0}; }
constexpr Step Bios(std::uint8_t offset) { return {Op::kBios, nullptr, offset, 0, 0, 0}; }
constexpr Step End() { return {Op::kEnd, nullptr, 0, 0, 0, 0}; }
}  // namespace steps

namespace cases {
using namespace steps;

// The display as a mode 3 set leaves it, in the BIOS data too.
constexpr Step kFresh[] = {
    State(),    Cursor(),   Bios(0x49),   Bios(0x4A), Bios(0x84),
    Bios(0x62), Cell(0, 0), Cell(24, 79), End(),
};

// Text memory holds what is written, cell by cell.
constexpr Step kTextMemory[] = {
    Put(0, 0, 'A', 0x1F), Put(24, 79, 'Z', 0x70), Cell(0, 0), Cell(24, 79),
    Cell(0, 1),           Cell(23, 79),           End(),
};

// The teletype: CR and LF, a backspace that moves back without erasing and
// stops at column 0, a character that keeps the attribute of its cell.
constexpr Step kControlCharacters[] = {
    Output("AB\r\nCD\bX"),
    Row(0),
    Row(1),
    Cursor(),
    Output("\b"),
    Row(1),
    Output("\r\b"),
    Cursor(),
    Put(3, 5, '?', 0x1F),
    MoveTo(3, 5),
    Output("k"),
    Cell(3, 5),
    Cursor(),
    End(),
};

// The bell moves nothing and writes nothing.
constexpr Step kBell[] = {
    MoveTo(2, 3), Output("\a\a"), Cursor(), Cell(2, 3), End(),
};

// A line feed on the bottom row scrolls the whole screen up; writing into
// the last column wraps, and on the bottom row scrolls.
constexpr Step kWrapAndScroll[] = {
    Output("first\r\nsecond"),
    MoveTo(24, 0),
    Output("label line\r\n"),
    Row(0),
    Row(23),
    Row(24),
    Cursor(),
    MoveTo(24, 78),
    Output("xyz"),
    Row(23),
    Row(24),
    Cursor(),
    MoveTo(10, 79),
    Output("w"),
    Cell(10, 79),
    Cursor(),
    End(),
};

// The row scrolled in takes the attribute of the cell at the cursor: for
// a wrap from the last column, that of column 0 by then.
constexpr Step kScrolledInAttribute[] = {
    Put(24, 10, ' ', 0x1F),
    MoveTo(24, 10),
    Output("\n"),
    Cell(24, 0),
    Cell(24, 10),
    Cell(24, 79),
    Cursor(),
    Put(24, 0, ' ', 0x4E),
    Put(24, 79, ' ', 0x70),
    MoveTo(24, 79),
    Output("w"),
    Cell(23, 79),
    Cell(24, 0),
    Cell(24, 79),
    End(),
};

// Scrolling a window up: the rows left free take the attribute; 0 lines
// blank it.
constexpr Step kScrollWindow[] = {
    MoveTo(0, 0),
    Output("row0"),
    MoveTo(1, 0),
    Output("row1"),
    MoveTo(2, 0),
    Output("row2"),
    MoveTo(3, 0),
    Output("row3"),
    MoveTo(4, 0),
    Output("row4"),
    Scroll(1, 3, 1, 0x1F),
    Row(0),
    Row(1),
    Row(2),
    Row(3),
    Cell(3, 79),
    Row(4),
    Scroll(0, 24, 0, 0x07),
    Row(0),
    Row(1),
    Row(2),
    Row(3),
    Row(4),
    Cell(4, 0),
    End(),
};

// More lines than the window has: the window blanked, the rows above kept.
constexpr Step kScrollPastTheWindow[] = {
    MoveTo(2, 0), Output("row2"), MoveTo(3, 0), Output("row3"), Scroll(3, 4, 9, 0x30),
    Row(2),       Row(3),         Cell(4, 0),   End(),
};

// The cursor's position and shape, as 03h gives them and in the BIOS data.
constexpr Step kCursorShape[] = {
    MoveTo(12, 40), Shape(kCursorHidden | 6, 7),
    Cursor(),       Bios(0x50),
    Bios(0x51),     Bios(0x60),
    Bios(0x61),     Shape(6, 7),
    Cursor(),       End(),
};

// A mode set clears the screen, homes the cursor and sets the mode's
// shape.
constexpr Step kModeSet[] = {
    Put(5, 5, 'x', 0x1F), MoveTo(5, 6), Mode(7), State(),  Bios(0x49),
    Cell(5, 5),           Mode(3),      State(), Cursor(), End(),
};

// The monochrome mode's cursor: lines 11 and 12 of its 14.
constexpr Step kMonochromeCursor[] = {
    Mode(7), Cursor(), Mode(3), Cursor(), End(),
};

// The active page: one the mode has is shown, and a mode set shows page 0.
constexpr Step kPages[] = {
    Page(1), State(), Bios(0x62), Mode(3), State(), End(),
};

// A page the mode lacks is ignored.
constexpr Step kPageTheModeLacks[] = {
    Page(1),
    Page(8),
    State(),
    End(),
};

// Monochrome text has one page.
constexpr Step kMonochromePage[] = {
    Mode(7), Page(1), State(), Mode(3), End(),
};

constexpr Case kCases[] = {
    {"fresh", nullptr, kFresh},
    {"text_memory", nullptr, kTextMemory},
    {"control_characters", nullptr, kControlCharacters},
    {"bell", nullptr, kBell},
    {"wrap_and_scroll", nullptr, kWrapAndScroll},
    {"scrolled_in_attribute",
     "DOSBox's teletype blanks the row it scrolls in with attribute 07h, and a line feed on "
     "the bottom row also takes the cursor to column 0; so does qemu's VGA BIOS",
     kScrolledInAttribute, true},
    {"scroll_window", nullptr, kScrollWindow},
    {"scroll_past_the_window",
     "DOSBox, asked to scroll a window by more lines than it has, blanks the row above it too",
     kScrollPastTheWindow},
    {"cursor_shape", nullptr, kCursorShape},
    {"mode_set", nullptr, kModeSet},
    {"monochrome_cursor",
     "DOSBox's VGA gives mode 7 the cursor lines of mode 3 (6 and 7), not those of the "
     "monochrome cell; so does qemu's VGA BIOS",
     kMonochromeCursor, true},
    {"pages", nullptr, kPages},
    {"page_the_mode_lacks", "DOSBox takes a page past the mode's eight as its number modulo 8",
     kPageTheModeLacks},
    {"monochrome_page",
     "DOSBox's VGA gives mode 7 eight pages, as mode 3 has; so does qemu's VGA BIOS",
     kMonochromePage, true},
};
}  // namespace cases

inline constexpr const Case* kCases = cases::kCases;
inline constexpr std::size_t kCaseCount = sizeof cases::kCases / sizeof cases::kCases[0];

class Machine {
 public:
  virtual Video& video() = 0;
  // One byte of console output: the teletype at the cursor.
  virtual void Teletype(Byte character) = 0;
  virtual Byte ReadBiosByte(std::uint16_t segment, std::uint16_t offset) = 0;
  virtual bool IsDosBox() const = 0;
  // True where a VGA BIOS is the machine's: the cases every VGA departs in
  // are not run.
  virtual bool IsVga() const { return false; }

 protected:
  ~Machine() = default;
};

inline void CellText(Transcript& out, TextCell cell) {
  out.Quoted(&cell.character, 1);
  out.Char('/');
  out.Hex(cell.attribute, 2);
}

inline void RunStep(Transcript& out, Machine& machine, const Step& step, const char* mark) {
  using Op = Step::Op;
  Video& video = machine.video();
  out.Text(mark);
  switch (step.op) {
    case Op::kMode:
      out.Text("SetMode(");
      out.Number(step.a);
      out.Char(')');
      video.SetMode(step.a);
      break;
    case Op::kMoveTo:
      out.Text("SetCursorPosition(");
      out.Number(step.a);
      out.Text(", ");
      out.Number(step.b);
      out.Char(')');
      video.SetCursorPosition(step.a, step.b);
      break;
    case Op::kShape:
      out.Text("SetCursorShape(");
      out.Hex(step.a, 2);
      out.Text(", ");
      out.Hex(step.b, 2);
      out.Char(')');
      video.SetCursorShape(step.a, step.b);
      break;
    case Op::kPage:
      out.Text("SetActivePage(");
      out.Number(step.a);
      out.Char(')');
      video.SetActivePage(step.a);
      break;
    case Op::kOutput: {
      out.Text("Teletype(");
      out.Quoted(reinterpret_cast<const Byte*>(step.text), Length(step.text));
      out.Char(')');
      for (const char* p = step.text; *p != 0; ++p) machine.Teletype(static_cast<Byte>(*p));
      break;
    }
    case Op::kPut:
      out.Text("WriteCell(");
      out.Number(step.a);
      out.Text(", ");
      out.Number(step.b);
      out.Text(", ");
      CellText(out, TextCell{step.c, step.d});
      out.Char(')');
      video.WriteCell(step.a, step.b, TextCell{step.c, step.d});
      break;
    case Op::kScroll:
      out.Text("ScrollUp(");
      out.Number(step.a);
      out.Text(", ");
      out.Number(step.b);
      out.Text(", ");
      out.Number(step.c);
      out.Text(", ");
      out.Hex(step.d, 2);
      out.Char(')');
      video.ScrollUp(step.a, step.b, step.c, step.d);
      break;
    case Op::kState: {
      const VideoState state = video.GetState();
      out.Text("GetState() -> mode ");
      out.Number(state.mode);
      out.Text(", page ");
      out.Number(state.page);
      out.Text(", ");
      out.Number(state.rows);
      out.Text(" x ");
      out.Number(state.columns);
      break;
    }
    case Op::kCursor: {
      const CursorState cursor = video.GetCursor();
      out.Text("GetCursor() -> ");
      out.Number(cursor.row);
      out.Text(", ");
      out.Number(cursor.column);
      out.Text(", shape ");
      out.Hex(cursor.start_line, 2);
      out.Char(' ');
      out.Hex(cursor.end_line, 2);
      break;
    }
    case Op::kCell:
      out.Text("ReadCell(");
      out.Number(step.a);
      out.Text(", ");
      out.Number(step.b);
      out.Text(") -> ");
      CellText(out, video.ReadCell(step.a, step.b));
      break;
    case Op::kRow: {
      // The characters of the row, trailing blanks left out.
      Byte text[80] = {};
      std::size_t length = 0;
      for (std::uint8_t column = 0; column < 80; ++column) {
        text[column] = video.ReadCell(step.a, column).character;
        if (text[column] != ' ') length = column + 1u;
      }
      out.Text("Row(");
      out.Number(step.a);
      out.Text(") -> ");
      out.Quoted(text, length);
      break;
    }
    case Op::kBios:
      out.Text("BIOS byte 0040:");
      out.Hex(step.a, 4);
      out.Text(" -> ");
      out.Hex(machine.ReadBiosByte(0x40, step.a), 2);
      break;
    case Op::kEnd:
      break;
  }
  out.Char('\n');
}

inline void RunCase(Machine& machine, std::size_t index, Transcript& out) {
  const Case& c = kCases[index];
  const bool departs = c.dosbox_departure != nullptr;
  if (!BeginCase(out, c.name, c.dosbox_departure,
                 machine.IsDosBox() || (c.every_vga && machine.IsVga()))) {
    return;
  }
  machine.video().SetMode(3);
  for (const Step* step = c.steps; step->op != Step::Op::kEnd; ++step) {
    RunStep(out, machine, *step, departs ? "  ~ " : "  ");
  }
}

}  // namespace kelm::contract_table::video_table
