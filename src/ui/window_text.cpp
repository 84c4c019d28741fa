// UTF-16 conversions of window texts and the few window calls that take them.
#include "ui/window_text.h"

#include <vector>

#include "platform/utf16_text.h"

std::wstring widen(const char* text) {
  std::wstring out;
  if (!text || !*text) return out;
  // The length -1 makes the count include the terminator, so "AB" gives 3 and the last resize cuts
  // the string to 2; a failed call gives 0 and leaves it empty.
  const int n = MultiByteToWideChar(932, 0, text, -1, nullptr, 0);
  if (n <= 1) return out;
  out.resize(static_cast<size_t>(n));
  MultiByteToWideChar(932, 0, text, -1, &out[0], n);
  out.resize(static_cast<size_t>(n - 1));
  return out;
}

int narrow(const wchar_t* text, char* out, int outSize) {
  if (outSize <= 0) return 0;
  out[0] = '\0';
  if (!text || !*text) return 1;
  const int length = lstrlenW(text);
  const auto* units = reinterpret_cast<const char16_t*>(text);
  const Utf16Conversion whole = utf16ToProgramText(units, size_t(length), out, size_t(outSize));
  if (whole == UTF16_CONVERTED) return 1;
  if (whole == UTF16_NOT_REPRESENTABLE) return 0;
  // Too long: convert as many whole characters as fit.
  int used = 0;
  // A surrogate pair is converted as one step, since neither half is a character on its own.
  for (int i = 0; i < length;) {
    const int step = (IS_HIGH_SURROGATE(text[i]) && i + 1 < length) ? 2 : 1;
    char piece[8];
    if (utf16ToProgramText(units + i, size_t(step), piece, sizeof piece) != UTF16_CONVERTED) break;
    const int bytes = lstrlenA(piece);
    // The >= keeps one byte for the terminator: with outSize 4 and used 2, a two-byte character
    // makes 4 and stops the loop, leaving two bytes and the zero.
    if (used + bytes >= outSize) break;
    memcpy(out + used, piece, static_cast<size_t>(bytes));
    used += bytes;
    i += step;
  }
  out[used] = '\0';
  return 0;
}

int programText(const wchar_t* text, char* out, int outSize) {
  if (outSize <= 0) return 0;
  out[0] = '\0';
  if (!text || !*text) return 1;
  const Utf16Conversion result =
      utf16ToProgramText(reinterpret_cast<const char16_t*>(text), size_t(lstrlenW(text)), out, size_t(outSize));
  return result == UTF16_CONVERTED ? 1 : result == UTF16_NOT_REPRESENTABLE ? 0 : -1;
}

int hasProgramText(const wchar_t* text) {
  if (!text || !*text) return 1;
  const int length = lstrlenW(text);
  // Code page 932 needs at most two bytes for a UTF-16 unit, so with the terminator's byte a
  // failure here cannot mean lack of room.
  std::vector<char> bytes(size_t(length) * 2 + 1);
  return utf16ToProgramText(reinterpret_cast<const char16_t*>(text), size_t(length), bytes.data(), bytes.size()) ==
                 UTF16_CONVERTED
             ? 1
             : 0;
}

// The temporary wide string lives until the call returns, which is as long as the pointer is
// needed.
void setWindowText(HWND window, const char* text) { SetWindowTextW(window, widen(text).c_str()); }

void setItemText(HWND dialog, int id, const char* text) { SetDlgItemTextW(dialog, id, widen(text).c_str()); }

std::string windowText(HWND window) {
  const int length = GetWindowTextLengthW(window);
  // The zero fill keeps the buffer terminated even when nothing is read, as for a null window.
  std::vector<wchar_t> wide(static_cast<size_t>(length) + 1, L'\0');
  GetWindowTextW(window, wide.data(), length + 1);
  std::vector<char> bytes(static_cast<size_t>(length) * 2 + 1, '\0');
  narrow(wide.data(), bytes.data(), static_cast<int>(bytes.size()));
  return std::string(bytes.data());
}

std::string itemText(HWND dialog, int id) { return windowText(GetDlgItem(dialog, id)); }

int messageBox(HWND owner, const char* text, const char* title, unsigned style) {
  // A null title arrives as an empty string, so MessageBoxW does not put in its default "Error"
  // title.
  return MessageBoxW(owner, widen(text).c_str(), widen(title).c_str(), style);
}
