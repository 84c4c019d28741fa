// The Linux build keeps its texts in UTF-8, the system's own multibyte encoding.
#include "platform/codepage.h"

const CodePage kProgramCodePage = CODEPAGE_UTF8;
