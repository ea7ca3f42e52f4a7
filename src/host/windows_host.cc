#include "host/windows_host.h"

#include <windows.h>
#include <winioctl.h>
#include <winternl.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "host/console_cells.h"
#include "host/failure_numbers.h"
#include "host/windows_failures.h"

// The codes host/windows_failures.h names, which every platform builds and
// tests, are the system's own.
static_assert(kWinFileNotFound == ERROR_FILE_NOT_FOUND);
static_assert(kWinPathNotFound == ERROR_PATH_NOT_FOUND);
static_assert(kWinTooManyOpenFiles == ERROR_TOO_MANY_OPEN_FILES);
static_assert(kWinAccessDenied == ERROR_ACCESS_DENIED);
static_assert(kWinNotEnoughMemory == ERROR_NOT_ENOUGH_MEMORY);
static_assert(kWinOutOfMemory == ERROR_OUTOFMEMORY);
static_assert(kWinWriteProtect == ERROR_WRITE_PROTECT);
static_assert(kWinBadUnit == ERROR_BAD_UNIT);
static_assert(kWinNotReady == ERROR_NOT_READY);
static_assert(kWinUnknownMedia == ERROR_NOT_DOS_DISK);
static_assert(kWinOutOfPaper == ERROR_OUT_OF_PAPER);
static_assert(kWinWriteFault == ERROR_WRITE_FAULT);
static_assert(kWinGeneralFailure == ERROR_GEN_FAILURE);
static_assert(kWinSharingViolation == ERROR_SHARING_VIOLATION);
static_assert(kWinLockViolation == ERROR_LOCK_VIOLATION);
static_assert(kWinHandleDiskFull == ERROR_HANDLE_DISK_FULL);
static_assert(kWinDeviceGone == ERROR_DEV_NOT_EXIST);
static_assert(kWinCannotMake == ERROR_CANNOT_MAKE);
static_assert(kWinDiskFull == ERROR_DISK_FULL);
static_assert(kWinFileTooLarge == ERROR_FILE_TOO_LARGE);
static_assert(kWinIoDevice == ERROR_IO_DEVICE);

namespace {

// Keeps the run and the handlers apart. The console control handler runs on
// a thread of its own while the run goes on: it takes this lock before it
// puts the files and the console back and never gives it up, so that the
// run, which takes it for every write and every change to the noted files
// or the cursor, cannot write another block after the files are back. The
// divide fault's handler, on the run's own thread, takes it the same way
// (no division happens while the run holds it).
SRWLOCK g_end_lock = SRWLOCK_INIT;

// Holds the lock for as long as it lives.
class EndLock {
 public:
  EndLock() { AcquireSRWLockExclusive(&g_end_lock); }
  ~EndLock() { ReleaseSRWLockExclusive(&g_end_lock); }
  EndLock(const EndLock&) = delete;
  EndLock& operator=(const EndLock&) = delete;
};

// The console as the run took it over, shared with the control and fault
// handlers, which put it back from their own threads before the process
// ends: what they use of it (the display, the cursor) changes only under
// the lock.
struct TakenConsole {
  HANDLE display = nullptr;
  bool owned = false;  // opened as CONOUT$, closed at the end
  bool cursor_changed = false;
  CONSOLE_CURSOR_INFO saved_cursor{};
  ConsoleCellState cells;
};
TakenConsole g_console;
std::atomic<bool> g_break_ignored{false};
// Ctrl-Break never comes as a key press, and Ctrl-C not always, so their
// events end the key wait as a key would, through this event. Made once,
// when the handlers are first installed, reset before each wait, and never
// closed: the handler may hold it at any moment.
std::atomic<HANDLE> g_break_as_key{nullptr};

// The files to put back after a failure or when the console goes away, each
// through a handle of its own, so that the run may close its own. Changed
// and read only under the lock, so every handler sees each record whole.
struct NotedFile {
  HANDLE file = nullptr;
  std::int64_t position = 0;
  std::size_t tail_size = 0;
  char tail[Host::kLongestTail];
};
NotedFile g_noted_files[4];

// Puts every noted file back and forgets it; under the lock. The tail is
// written at its own offset and the end set by size, not through the file
// pointer, which the run's handle shares. A file is flushed once it is back,
// so that a power cut cannot bring tonight's bytes back either.
void roll_back_noted_files() {
  for (NotedFile& noted : g_noted_files) {
    if (!noted.file) continue;
    if (noted.tail_size > 0) {
      OVERLAPPED at{};
      at.Offset = static_cast<DWORD>(noted.position);
      at.OffsetHigh = static_cast<DWORD>(noted.position >> 32);
      DWORD written = 0;
      WriteFile(noted.file, noted.tail, static_cast<DWORD>(noted.tail_size), &written, &at);
    }
    FILE_END_OF_FILE_INFO end;
    end.EndOfFile.QuadPart = noted.position + static_cast<std::int64_t>(noted.tail_size);
    SetFileInformationByHandle(noted.file, FileEndOfFileInfo, &end, sizeof end);
    FlushFileBuffers(noted.file);
    CloseHandle(noted.file);
    noted.file = nullptr;
  }
}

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

// Whether `file` is the null device, told by the device type the system
// gives it (the console, a serial port and a printer have their own). A
// handle whose type cannot be asked is no null device.
bool is_null_device(HANDLE file) {
  IO_STATUS_BLOCK status;
  FILE_FS_DEVICE_INFORMATION device;
  return NT_SUCCESS(NtQueryVolumeInformationFile(file, &status, &device, sizeof device,
                                                 FileFsDeviceInformation)) &&
         device.DeviceType == FILE_DEVICE_NULL;
}

// Opens a file, then looks at what was opened: a disk file or the null
// device. A pipe never makes the open wait (with no free instance it fails
// at once), but reading or writing one could, and so could the console, a
// serial port or a printer: all of them are no file.
int open_file(const std::string& name, DWORD access, DWORD sharing, DWORD disposition,
              int& handle) {
  HANDLE file = CreateFileA(name.c_str(), access, sharing, nullptr, disposition,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    int error = last_error();
    // A pipe whose every instance is in use is a pipe all the same.
    return error == ERROR_PIPE_BUSY ? Host::kNotAFile : error;
  }
  DWORD type = GetFileType(file);
  if (type != FILE_TYPE_DISK && !(type == FILE_TYPE_CHAR && is_null_device(file))) {
    CloseHandle(file);
    return Host::kNotAFile;
  }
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

// Notes what the run will change of the console: its cursor's shape, and
// the colours that stand for the terminal's own.
bool take_console(HANDLE display) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(display, &info) ||
      !GetConsoleCursorInfo(display, &g_console.saved_cursor))
    return false;
  g_console.display = display;
  ConsoleCellState& cells = g_console.cells;
  cells.rows = info.srWindow.Bottom - info.srWindow.Top + 1;
  cells.bottom = cells.rows;
  cells.default_attribute = info.wAttributes & 0xFF;
  cells.attribute = cells.default_attribute;
  return true;
}

void set_cursor_shown(bool shown) {
  EndLock lock;
  CONSOLE_CURSOR_INFO cursor = g_console.saved_cursor;
  cursor.bVisible = shown;
  SetConsoleCursorInfo(g_console.display, &cursor);
  g_console.cursor_changed = true;
}

// Puts the cursor's shape back as found; safe to call again. Under the lock.
void put_console_back() {
  if (!g_console.cursor_changed) return;
  g_console.cursor_changed = false;
  SetConsoleCursorInfo(g_console.display, &g_console.saved_cursor);
}

// Carries out one step of the drawing within the window as it stands now.
void draw(const ConsoleStep& step, const SMALL_RECT& window) {
  HANDLE display = g_console.display;
  SHORT left = window.Left;
  SHORT top = window.Top;
  switch (step.kind) {
    case ConsoleStep::cells: {
      std::vector<CHAR_INFO> cells(step.glyphs.size());
      for (std::size_t i = 0; i < cells.size(); ++i) {
        cells[i].Char.UnicodeChar = static_cast<WCHAR>(step.glyphs[i]);
        cells[i].Attributes = step.attribute;
      }
      SHORT x = static_cast<SHORT>(left + step.column - 1);
      SHORT y = static_cast<SHORT>(top + step.row - 1);
      SMALL_RECT area{x, y, static_cast<SHORT>(x + cells.size() - 1), y};
      WriteConsoleOutputW(display, cells.data(), COORD{static_cast<SHORT>(cells.size()), 1},
                          COORD{0, 0}, &area);
      break;
    }
    case ConsoleStep::scroll: {
      if (step.top >= step.bottom) break;
      SMALL_RECT moved{left, static_cast<SHORT>(top + step.top), window.Right,
                       static_cast<SHORT>(top + step.bottom - 1)};
      SMALL_RECT region{left, static_cast<SHORT>(top + step.top - 1), window.Right,
                        static_cast<SHORT>(top + step.bottom - 1)};
      CHAR_INFO blank;
      blank.Char.UnicodeChar = L' ';
      blank.Attributes = g_console.cells.default_attribute;
      ScrollConsoleScreenBufferW(display, &moved, &region, COORD{left, region.Top}, &blank);
      break;
    }
    case ConsoleStep::place_cursor:
      SetConsoleCursorPosition(display, COORD{static_cast<SHORT>(left + step.column - 1),
                                              static_cast<SHORT>(top + step.row - 1)});
      break;
    case ConsoleStep::show_cursor:
    case ConsoleStep::hide_cursor:
      set_cursor_shown(step.kind == ConsoleStep::show_cursor);
      break;
    case ConsoleStep::bell: {
      DWORD written;
      WriteConsoleW(display, L"\a", 1, &written, nullptr);
      break;
    }
  }
}

// The console control handler, on a thread the system starts for each event.
BOOL WINAPI on_console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT: {
      if (HANDLE key = g_break_as_key.load()) SetEvent(key);
      if (g_break_ignored.load()) return TRUE;
      EndLock lock;
      put_console_back();
      return FALSE;  // the system's own handling ends the process
    }
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // Taken for good: the run writes nothing more once the files are back.
      AcquireSRWLockExclusive(&g_end_lock);
      roll_back_noted_files();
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
  AcquireSRWLockExclusive(&g_end_lock);
  roll_back_noted_files();
  write_all(GetStdHandle(STD_OUTPUT_HANDLE), kDivideFaultReport.data(),
            kDivideFaultReport.size() - 1);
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

WindowsHost::WindowsHost() {
  // A standard handle that names nothing now could name the next file the run
  // opens, since handle values are given again: the screen text or a failure
  // line would then go into a bulletin. Such a handle is dropped, and counts
  // as no console, like a missing one.
  for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    HANDLE handle = GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) continue;
    SetLastError(NO_ERROR);
    if (GetFileType(handle) == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR)
      SetStdHandle(which, nullptr);
  }
}

WindowsHost::~WindowsHost() {
  EndLock lock;
  put_console_back();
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
  // The one device a run opens is the null device, at its end at once. It is
  // not read: a device that only claims the null device's type (Wine gives
  // it to every Unix memory device, /dev/zero too) would never end.
  if (GetFileType(as_handle(handle)) == FILE_TYPE_CHAR) return 0;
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
  EndLock lock;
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

int WindowsHost::sync(int handle) {
  if (GetFileType(as_handle(handle)) != FILE_TYPE_DISK) return 0;
  if (!FlushFileBuffers(as_handle(handle))) return last_error();
  return 0;
}

int WindowsHost::keep_for_rollback(int handle, std::int64_t position, std::string_view tail) {
  if (GetFileType(as_handle(handle)) != FILE_TYPE_DISK) return 0;
  if (tail.size() > kLongestTail) return ERROR_INVALID_PARAMETER;
  EndLock lock;
  for (NotedFile& noted : g_noted_files) {
    if (noted.file) continue;
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), as_handle(handle), GetCurrentProcess(), &copy, 0,
                         FALSE, DUPLICATE_SAME_ACCESS))
      return last_error();
    noted.position = position;
    noted.tail_size = tail.size();
    std::copy(tail.begin(), tail.end(), noted.tail);
    noted.file = copy;
    return 0;
  }
  return ERROR_TOO_MANY_OPEN_FILES;
}

void WindowsHost::roll_back_files() {
  EndLock lock;
  roll_back_noted_files();
}

void WindowsHost::release_files() {
  EndLock lock;
  for (NotedFile& noted : g_noted_files) {
    if (!noted.file) continue;
    CloseHandle(noted.file);
    noted.file = nullptr;
  }
}

int WindowsHost::failure_for(FileCall call, int error, bool character_device) {
  return windows_failure_for(call, error, character_device);
}

bool WindowsHost::is_missing_file(int error) {
  return windows_is_missing_file(error);
}

bool WindowsHost::is_access_refusal(int error) {
  return windows_is_access_refusal(error);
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
      g_console.owned = owned;
    } else if (owned) {
      CloseHandle(display);
    }
  }
  return g_console.display != nullptr;
}

void WindowsHost::write_display(std::string_view bytes) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!has_display() || !GetConsoleScreenBufferInfo(g_console.display, &info)) return;
  for (const ConsoleStep& step : console_steps(bytes, g_console.cells)) draw(step, info.srWindow);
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
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD saved;
  bool console = GetConsoleMode(in, &saved);
  // Out of line editing, so that keys a console holds back for the line
  // reach the buffer as well; the keys that still come in within a moment
  // of each other are typed ahead too. A key held down does not keep this
  // going for ever.
  if (console) SetConsoleMode(in, 0);
  FlushConsoleInputBuffer(in);
  for (int round = 0; round < 20 && WaitForSingleObject(in, 50) == WAIT_OBJECT_0; ++round)
    FlushConsoleInputBuffer(in);
  if (console) SetConsoleMode(in, saved);
}

void WindowsHost::read_key() {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD saved;
  if (!GetConsoleMode(in, &saved)) return;
  // No line editing, no echo, and Ctrl-C arrives as a key, not as an event.
  SetConsoleMode(in, 0);
  // A break from before the wait does not end it.
  HANDLE waits[2] = {in, g_break_as_key.load()};
  if (waits[1]) ResetEvent(waits[1]);
  DWORD count_waits = waits[1] ? 2 : 1;
  while (WaitForMultipleObjects(count_waits, waits, FALSE, INFINITE) == WAIT_OBJECT_0) {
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
  g_break_ignored.store(true);
}

void WindowsHost::restore_break() {
  g_break_ignored.store(false);
}

void WindowsHost::install_fault_handlers() {
  if (!g_break_as_key.load()) g_break_as_key.store(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  saved_error_mode_ = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  divide_handler_ = AddVectoredExceptionHandler(1, on_fault);
  SetConsoleCtrlHandler(on_console_event, TRUE);
  faults_handled_ = true;
}

void WindowsHost::restore_fault_handlers() {
  if (!faults_handled_) return;
  {
    EndLock lock;
    put_console_back();
  }
  SetConsoleCtrlHandler(on_console_event, FALSE);
  if (divide_handler_) RemoveVectoredExceptionHandler(divide_handler_);
  divide_handler_ = nullptr;
  SetErrorMode(saved_error_mode_);
  faults_handled_ = false;
}
