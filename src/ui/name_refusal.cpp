// The refusal of a name: a plain box, or one that closes itself in an unattended run.
#include "ui/name_refusal.h"

#include <string>

#include "front/front.h"
#include "ui/timed_box.h"
#include "ui/window_text.h"

const char kNameNotInCodePage[] = "次の名前にはShift_JIS(コードページ932)で表せない文字があるため使えません:\n%s";

void refuseName(HWND owner, const wchar_t* name, unsigned timeoutMs) {
  // The name is shown as the system gave it: the program's own text could not hold it.
  std::wstring text = widen(kNameNotInCodePage);
  const size_t at = text.find(L"%s");
  if (at != std::wstring::npos) text.replace(at, 2, name ? name : L"");
  if (timeoutMs)
    timedMessageBoxWide(owner ? owner : TIMED_HIDDEN_OWNER, text.c_str(), kErrorTitle, MB_OK | MB_ICONWARNING,
                        timeoutMs, IDOK, nullptr, nullptr);
  else
    MessageBoxW(owner, text.c_str(), widen(kErrorTitle).c_str(), MB_OK | MB_ICONWARNING);
}
