// The screen, keyboard and file services as the utility calls them.
#include "services/services.h"

#include "services/item_rules.h"

namespace kelm {

Services::Services(Machine& machine)
    : screen_(machine),
      editor_(machine, screen_),
      files_(machine),
      lifecycle_(machine, screen_, editor_, files_, report_),
      report_(machine, screen_, files_, lifecycle_) {}

void Services::ClearScreen(CallSite site) {
  Call call(*this, site, __builtin_return_address(0));
  screen_.Clear();
}

void Services::PrintText(const Text& text, CallSite site) {
  Call call(*this, site, __builtin_return_address(0));
  if (selected_ != 0) {
    report_.RaiseIfFailed(files_.Print(selected_, text));
    return;
  }
  screen_.PrintText(text);
}

void Services::PrintLine(const Text& text, CallSite site) {
  Call call(*this, site, __builtin_return_address(0));
  if (selected_ != 0) {
    const FileNumber number = selected_;
    std::uint8_t e = files_.Print(number, text);
    if (e == 0) e = files_.EndLine(number);
    selected_ = 0;
    report_.RaiseIfFailed(e);
    return;
  }
  screen_.PrintLine(text);
}

Text Services::PromptedInput(const Text& prompt, CallSite site) {
  Call call(*this, site, __builtin_return_address(0));
  selected_ = 0;
  for (;;) {
    screen_.PrintRunOn(prompt);
    screen_.PrintRunOn(Text("? "));
    Text line;
    switch (editor_.EditLine(&line)) {
      case LineEditor::Outcome::kBreak:
        StopOnBreak();
      case LineEditor::Outcome::kEndOfInput:
        FatalError(error::kInputPastEndOfFile);
      case LineEditor::Outcome::kEntered:
        break;
    }
    Text item;
    if (TakeItem(line, &item)) return item;
    screen_.LineEnd();
    screen_.PrintText(Text(fragment::kRedoFromStart));
    screen_.LineEnd();
  }
}

void Services::SelectOutputFile(FileNumber number, CallSite site) {
  Call call(*this, site, __builtin_return_address(0));
  if (number < 1 || number > 255 || !files_.IsOpen(number)) {
    FatalError(error::kBadFileNameOrNumber);
  }
  selected_ = number;
}

FileNumber Services::NextFreeFileNumber(CallSite site) {
  Call call(*this, site, __builtin_return_address(0));
  return files_.NextFree();
}

void Services::OpenForOutput(const Text& path, FileNumber number, CallSite site) {
  Call call(*this, site, __builtin_return_address(0));
  report_.RaiseIfFailed(files_.Open(path, number));
}

void Services::CloseFile(FileNumber number, CallSite site) {
  Call call(*this, site, __builtin_return_address(0));
  if (selected_ == number) selected_ = 0;
  report_.RaiseIfFailed(files_.Close(number));
}

std::uint8_t Services::RunCommand(const Text& command, CallSite site) {
  Call call(*this, site, __builtin_return_address(0));
  return lifecycle_.RunCommand(command);
}

Text Services::Chr(int code, CallSite site) {
  Call call(*this, site, __builtin_return_address(0));
  if (code < 0 || code > 255) FatalError(error::kIllegalFunctionCall);
  const Byte b = static_cast<Byte>(code);
  return Text(&b, 1);
}

void Services::EndProgram(CallSite site) { EndProgram(exit_status::kComplete, site); }

void Services::EndProgram(std::uint8_t status, CallSite site) {
  Call call(*this, site, __builtin_return_address(0));
  lifecycle_.End(status);
}

void Services::FatalError(std::uint8_t number, CallSite site) {
  Call call(*this, site, __builtin_return_address(0));
  report_.Fatal(number);
}

void Services::FatalError(Unnumbered failure, CallSite site) {
  Call call(*this, site, __builtin_return_address(0));
  report_.Fatal(failure);
}

}  // namespace kelm
