// The texts of an entry's result, as the list's Result column and the console show them.
#include "urilist/fetch_result.h"

#include "text/text.h"

namespace {

// Indexed by the outcome codes 0 to 14; 8 (Refused) is formatted with the status instead.
const char* const kOutcomeTexts[] = {
    "",           "中断",         "完了",     "未更新",               "中断不可",
    "サーバー不明", "接続失敗",     "同一ロケーション", nullptr, "保存失敗",
    "チャンクデコード失敗", "エラー", "タイムアウト", "中止",  "無視",
};

}  // namespace

void resultText(int32_t result, int32_t httpStatus, char* out, size_t outSize) {
  if (!out || outSize == 0) return;
  if (result < 0) {
    // -1 is 0 percent and -101 is 100 percent; computed in long so INT32_MIN does not overflow.
    formatText(out, outSize, "%3ld%%", -1L - long(result));
  } else if (result == Refused) {
    formatText(out, outSize, "否定応答(%3d)", int(httpStatus));
  } else if (result <= Ignored) {
    copyText(out, outSize, kOutcomeTexts[result]);
  } else {
    copyText(out, outSize, "?");
  }
}
