// The line editor: reads the operator's line at the cursor that the prompt
// left, with the editing keys, overwrite and insert mode, type-ahead gathered
// in groups, and the function-key label line; or reads the line byte by
// byte from a redirected standard input.
//
// Drawing goes through the screen's text area; the editor's own state is
// the line, the editing position and the mode.
#pragma once

#include "platform/platform.h"
#include "services/screen.h"
#include "services/text.h"

namespace kelm {

class LineEditor {
 public:
  enum class Outcome {
    kEntered,     // Enter ended the line; the row end has been made
    kBreak,       // Ctrl-C or Ctrl-Break; the cursor stands after the text
    kEndOfInput,  // redirected standard input ended before a CR
  };

  LineEditor(Machine& machine, Screen& screen) : machine_(machine), screen_(screen) {}
  LineEditor(const LineEditor&) = delete;
  LineEditor& operator=(const LineEditor&) = delete;

  void SetRedirection(bool input_redirected, bool output_redirected) {
    input_redirected_ = input_redirected;
    output_redirected_ = output_redirected;
  }

  // Reads one line into `*line`. On kEntered the row end has been made: on
  // the display the cursor is at column 1 of the row after the end of the
  // text; with standard output redirected the line and CR LF were written
  // there.
  Outcome EditLine(Text* line);

  // A key as the editor reads it: the BIOS key code, or a redirected byte.
  struct Key {
    Byte character;
    Byte scan;
  };

  // True for the keys that enter themselves into the line: every byte from
  // 32 up and the control characters the editor has no other use for.
  static bool IsCharacter(Key key);

 private:
  enum class Action;
  struct Keys;  // the key table: what each key does
  static Action Classify(Key key);

  // Starts an entry at the cursor: an empty line, overwrite mode, the
  // keyboard's kind from the BIOS bytes.
  void BeginEntry();
  // Enters the character key `first` with the character keys already
  // waiting behind it, as one group.
  void EnterTyped(Key first);
  // Puts the cursor after the end of the text and hides it.
  void EndEntry();
  // Makes the row end of an entered line (see EditLine).
  void EndRow();
  // Carries out an editing key: everything but a character, Enter and a
  // break.
  void Edit(Action action);
  bool ReadKey(Key* key);  // false at the end of redirected input
  bool PeekCharacterKey(Key* key);
  void EnterGroup(const Byte* group, std::size_t count);
  void EnterBlanks(std::size_t count);
  void Redraw(std::size_t from, std::size_t old_size);
  void PlaceCursor();
  // When `*row` lies above the text area, draws the line again with that
  // row as row 1 and sets `*row` to 1.
  void BringOnScreen(int* row);
  void MoveToEndOfText();
  void CellOf(std::size_t index, int* row, int* column);
  void EnsureRow(int* row);

  Machine& machine_;
  Screen& screen_;
  bool input_redirected_ = false;
  bool output_redirected_ = false;
  bool extended_keyboard_ = false;
  bool echo_ = true;

  // The entry being edited: line_[0, size) holds the text; position_ is the
  // editing position, 0 to size.
  Text line_;
  std::size_t position_ = 0;
  bool insert_ = false;
  // The display cell of the line's first position; the row drops when the
  // text area scrolls under a long line, and may go above row 1.
  int start_row_ = 1;
  int start_column_ = 1;
};

}  // namespace kelm
