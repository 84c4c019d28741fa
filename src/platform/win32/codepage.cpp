// The Windows build keeps its texts in code page 932 (Shift_JIS), as its interface does.
#include "platform/codepage.h"

const CodePage kProgramCodePage = CODEPAGE_SJIS;
