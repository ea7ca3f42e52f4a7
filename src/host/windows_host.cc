#include "host/windows_host.h"

#include <windows.h>

#include <algorithm>

#include "host/failure_numbers.h"
#include "host/windows_failures.h"

namespace {

// The console as the run took it over, shared with the control and fault
// handlers, which put it back from their own threads before the process ends.
struct TakenConsole {
  HANDLE display = nullptr;
  bool owned = false;  // opened as CONOUT$, closed at the end
  bool modes_changed = false;
  DWORD saved_mode = 0;
  UINT saved_code_page = 0;
};
TakenConsole g_console;
volatile LONG g_break_ignored = 0;

// The status of a run ended by its console going away, as the system's own
// handling of the event gives.
constexpr UINT kConsoleClosedStatus = 0xC000013A;
// Read and write calls take at most this much at once (their sizes are 32-bit).
constexpr std::size_t kLargestTransfer = 1u << 30;

int as_int(HANDLE handle) {
  return HandleToLong(handle);
}

HANDLE as_handle(int handle) {
  return LongToHandle(handle);
}

int last_error() {
  return static_cast<int>(GetLastError());
}

int open_file(const std::string& name, DWORD access, DWORD sharing, DWORD disposition,
              int& handle) {
  HANDLE file = CreateFileA(name.c_str(), access, sharing, nullptr, disposition,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return last_error();
  handle = as_int(file);
  return 0;
}

bool is_console(HANDLE handle) {
  DWORD mode;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

void write_all(HANDLE handle, const char* data, std::size_t size) {
  while (size > 0) {
    DWORD written = 0;
    DWORD part = static_cast<DWORD>(std::min(size, kLargestTransfer));
    // A closed pipe (ERROR_NO_DATA, ERROR_BROKEN_PIPE) and every other
    // refusal: drop the rest.
    if (!WriteFile(handle, data, part, &written, nullptr) || written == 0) return;
    data += written;
    size -= written;
  }
}

// Switches the console's screen buffer to terminal sequences and UTF-8
// output, keeping what was there; false when the console cannot.
bool take_console(HANDLE display) {
  DWORD mode;
  if (!GetConsoleMode(display, &mode)) return false;
  DWORD wanted = mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING;
  if (!SetConsoleMode(display, wanted)) return false;
  g_console.saved_mode = mode;
  g_console.saved_code_page = GetConsoleOutputCP();
  SetConsoleOutputCP(CP_UTF8);
  g_console.modes_changed = true;
  return true;
}

// Puts back the console's modes and code page as found; safe to call again.
void give_back_console() {
  if (!g_console.modes_changed) return;
  g_console.modes_changed = false;
  SetConsoleOutputCP(g_console.saved_code_page);
  SetConsoleMode(g_console.display, g_console.saved_mode);
}

// The end of a run cut short from outside its flow: default colours, the
// cursor shown, the console's modes back.
void put_console_back() {
  if (g_console.modes_changed) write_all(g_console.display, "\x1b[0m\x1b[?25h", 10);
  give_back_console();
}

BOOL WINAPI on_console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      if (g_break_ignored) return TRUE;
      put_console_back();
      return FALSE;  // the system's own handling ends the process
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      put_console_back();
      ExitProcess(kConsoleClosedStatus);
  }
  return FALSE;
}

// The report of a divide fault, written from the fault handler itself.
LONG WINAPI on_fault(EXCEPTION_POINTERS* fault) {
  DWORD code = fault->ExceptionRecord->ExceptionCode;
  // The processor's divide fault is also what a quotient too large gives.
  if (code != EXCEPTION_INT_DIVIDE_BY_ZERO && code != EXCEPTION_INT_OVERFLOW)
    return EXCEPTION_CONTINUE_SEARCH;
  static const char hex[] = "0123456789ABCDEF";
  char report[] = "\r\nDivision by zero in module KESTIV   at address 0000:0000\r\n";
  auto address = reinterpret_cast<std::uintptr_t>(fault->ExceptionRecord->ExceptionAddress);
  char* digits = report + sizeof report - 1 - 2 - 9;
  for (int i = 0; i < 4; ++i) digits[3 - i] = hex[(address >> (16 + 4 * i)) & 15];
  for (int i = 0; i < 4; ++i) digits[8 - i] = hex[(address >> (4 * i)) & 15];
  write_all(GetStdHandle(STD_OUTPUT_HANDLE), report, sizeof report - 1);
  put_console_back();
  ExitProcess(kDivisionByZero);
}

bool is_modifier_key(WORD key) {
  switch (key) {
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_CAPITAL:
    case VK_NUMLOCK:
    case VK_SCROLL:
    case VK_LWIN:
    case VK_RWIN:
      return true;
  }
  return false;
}

}  // namespace

WindowsHost::WindowsHost() = default;

WindowsHost::~WindowsHost() {
  give_back_console();
  if (g_console.owned) CloseHandle(g_console.display);
  g_console = TakenConsole{};
}

int WindowsHost::open_for_reading(const std::string& name, int& handle) {
  return open_file(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, handle);
}

int WindowsHost::open_for_update(const std::string& name, int& handle) {
  return open_file(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING, handle);
}

int WindowsHost::open_write_only(const std::string& name, int& handle) {
  return open_file(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, handle);
}

int WindowsHost::create_empty(const std::string& name) {
  int handle = -1;
  if (int error =
          open_file(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_ALWAYS, handle))
    return error;
  CloseHandle(as_handle(handle));
  return 0;
}

int WindowsHost::file_size(int handle, std::int64_t& size) {
  size = 0;
  if (GetFileType(as_handle(handle)) != FILE_TYPE_DISK) return 0;
  LARGE_INTEGER found;
  if (!GetFileSizeEx(as_handle(handle), &found)) return last_error();
  size = found.QuadPart;
  return 0;
}

int WindowsHost::seek(int handle, std::int64_t offset) {
  LARGE_INTEGER to;
  to.QuadPart = offset;
  if (!SetFilePointerEx(as_handle(handle), to, nullptr, FILE_BEGIN)) return last_error();
  return 0;
}

int WindowsHost::read(int handle, char* data, std::size_t size, std::size_t& got) {
  DWORD read = 0;
  got = 0;
  if (!ReadFile(as_handle(handle), data, static_cast<DWORD>(std::min(size, kLargestTransfer)),
                &read, nullptr)) {
    int error = last_error();
    // A pipe whose writer has gone is at its end.
    if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return 0;
    return error;
  }
  got = read;
  return 0;
}

int WindowsHost::write(int handle, const char* data, std::size_t size, std::size_t& taken) {
  taken = 0;
  while (taken < size) {
    DWORD written = 0;
    DWORD part = static_cast<DWORD>(std::min(size - taken, kLargestTransfer));
    if (!WriteFile(as_handle(handle), data + taken, part, &written, nullptr)) return last_error();
    if (written == 0) return kShortWrite;
    taken += written;
  }
  return 0;
}

int WindowsHost::close(int handle) {
  if (!CloseHandle(as_handle(handle))) return last_error();
  return 0;
}

bool WindowsHost::is_character_device(int handle) {
  return GetFileType(as_handle(handle)) == FILE_TYPE_CHAR;
}

int WindowsHost::failure_for(FileCall call, int error, bool character_device) {
  return windows_failure_for(call, error, character_device);
}

bool WindowsHost::is_missing_file(int error) {
  return error == ERROR_FILE_NOT_FOUND;
}

bool WindowsHost::is_access_refusal(int error) {
  return error == ERROR_ACCESS_DENIED;
}

bool WindowsHost::is_short_write(int error) {
  return windows_is_short_write(error);
}

bool WindowsHost::input_is_console() {
  return is_console(GetStdHandle(STD_INPUT_HANDLE));
}

bool WindowsHost::output_is_console() {
  return is_console(GetStdHandle(STD_OUTPUT_HANDLE));
}

void WindowsHost::write_output(std::string_view bytes) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out != nullptr && out != INVALID_HANDLE_VALUE) write_all(out, bytes.data(), bytes.size());
}

bool WindowsHost::has_display() {
  if (!display_probed_) {
    display_probed_ = true;
    HANDLE display = GetStdHandle(STD_OUTPUT_HANDLE);
    bool owned = false;
    if (!is_console(display)) {
      display = CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
      owned = display != INVALID_HANDLE_VALUE;
    }
    if (is_console(display) && take_console(display)) {
      g_console.display = display;
      g_console.owned = owned;
    } else if (owned) {
      CloseHandle(display);
    }
  }
  return g_console.display != nullptr;
}

void WindowsHost::write_display(std::string_view bytes) {
  if (has_display()) write_all(g_console.display, bytes.data(), bytes.size());
}

void WindowsHost::display_size(int& rows, int& columns) {
  rows = 25;
  columns = 80;
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!has_display() || !GetConsoleScreenBufferInfo(g_console.display, &info)) return;
  rows = info.srWindow.Bottom - info.srWindow.Top + 1;
  columns = info.srWindow.Right - info.srWindow.Left + 1;
}

bool WindowsHost::display_cursor(int& row, int& column) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!has_display() || !GetConsoleScreenBufferInfo(g_console.display, &info)) return false;
  int r = info.dwCursorPosition.Y - info.srWindow.Top + 1;
  int c = info.dwCursorPosition.X - info.srWindow.Left + 1;
  // A cursor scrolled out of the window stands nowhere on the screen.
  if (r < 1 || c < 1 || r > info.srWindow.Bottom - info.srWindow.Top + 1 ||
      c > info.srWindow.Right - info.srWindow.Left + 1)
    return false;
  row = r;
  column = c;
  return true;
}

void WindowsHost::discard_typed_keys() {
  FlushConsoleInputBuffer(GetStdHandle(STD_INPUT_HANDLE));
}

void WindowsHost::read_key() {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD saved;
  if (!GetConsoleMode(in, &saved)) return;
  // No line editing, no echo, and Ctrl-C arrives as a key, not as an event.
  SetConsoleMode(in, 0);
  for (;;) {
    INPUT_RECORD record;
    DWORD count = 0;
    if (!ReadConsoleInputW(in, &record, 1, &count)) break;
    if (count != 1 || record.EventType != KEY_EVENT) continue;
    const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
    // A modifier pressed alone is not yet a key.
    if (key.bKeyDown && (key.uChar.UnicodeChar != 0 || !is_modifier_key(key.wVirtualKeyCode)))
      break;
  }
  SetConsoleMode(in, saved);
}

void WindowsHost::ignore_break() {
  g_break_ignored = 1;
}

void WindowsHost::restore_break() {
  g_break_ignored = 0;
}

void WindowsHost::install_fault_handlers() {
  saved_error_mode_ = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  divide_handler_ = AddVectoredExceptionHandler(1, on_fault);
  SetConsoleCtrlHandler(on_console_event, TRUE);
  faults_handled_ = true;
}

void WindowsHost::restore_fault_handlers() {
  if (!faults_handled_) return;
  give_back_console();
  SetConsoleCtrlHandler(on_console_event, FALSE);
  if (divide_handler_) RemoveVectoredExceptionHandler(divide_handler_);
  divide_handler_ = nullptr;
  SetErrorMode(saved_error_mode_);
  faults_handled_ = false;
}
