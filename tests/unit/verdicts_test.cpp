// The engine's decisions as tables: what the local files mean, what an answer means for the
// attempt, whether a transfer is complete, and the text a list write-back gives. Each row is
// named after the behaviour it pins; none of them touches a file, a socket or a global.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fetch/completion.h"
#include "fetch/ranges.h"
#include "fetch/response.h"
#include "fetch/resume.h"
#include "urilist/fetch_result.h"
#include "urilist/list_file.h"

namespace {

// The rows fix an order of precedence: a partial file beside the final file is a conflict before
// anything else, then the final file's own time counts, then the partial file's record, and the
// entry's date only when none of these is there.
TEST(VerdictTest, LocalFiles) {
  struct Row {
    const char* name;
    // The braces in the rows fill this by position, and the flags are plain numbers, so a member
    // added or moved in LocalFacts can shift the values of a row without a compile error. The last
    // fact is a verdict on the partial file that was reached beforehand and is an input here.
    LocalFacts facts;  // final, err, record, partial, final time known, http10, asked since, partial verdict
    // An .err alone is enough to silence the entry's date: the row with only an .err has asked
    // since set to 1 and still expects VALIDATE_NONE, while the same flag with no files gives
    // VALIDATE_SINCE.
    int validators;
    // PARTIAL_CONTINUE here also means that there is no reason to report. It is expected when no
    // partial file exists, although the input verdict is then PARTIAL_NO_RECORD, and also when the
    // partial file is emptied under HTTP/1.0 or in a conflict.
    int notContinued;
    int conflict;
    // Set only for HTTP/1.0 and for the conflict. A partial file that is not continued for a
    // reported reason keeps 0, because its bytes stay until a body arrives to replace them.
    int emptyPartial;
  };
  const Row rows[] = {
      {"nothing there: the whole entity",
       {0, 0, 0, 0, 0, 0, 0, PARTIAL_NO_RECORD},
       VALIDATE_NONE,
       PARTIAL_CONTINUE,
       0,
       0},
      {"nothing there and the entry asks a date: If-Modified-Since with it",
       {0, 0, 0, 0, 0, 0, 1, PARTIAL_NO_RECORD},
       VALIDATE_SINCE,
       PARTIAL_CONTINUE,
       0,
       0},
      {"the final file: If-Modified-Since with its time",
       {1, 0, 0, 0, 1, 0, 0, PARTIAL_NO_RECORD},
       VALIDATE_COPY_TIME,
       PARTIAL_CONTINUE,
       0,
       0},
      {"the final file speaks, not the entry's date",
       {1, 0, 0, 0, 1, 0, 1, PARTIAL_NO_RECORD},
       VALIDATE_COPY_TIME,
       PARTIAL_CONTINUE,
       0,
       0},
      {"the final file with a stray .err and .ETag: its time",
       {1, 1, 1, 0, 1, 0, 0, PARTIAL_NO_RECORD},
       VALIDATE_COPY_TIME,
       PARTIAL_CONTINUE,
       0,
       0},
      {"the final file whose time cannot be read: the whole entity",
       {1, 0, 0, 0, 0, 0, 0, PARTIAL_NO_RECORD},
       VALIDATE_NONE,
       PARTIAL_CONTINUE,
       0,
       0},
      {"a partial file whose record fits: its rest",
       {0, 0, 1, 1, 0, 0, 0, PARTIAL_CONTINUE},
       VALIDATE_RECORD,
       PARTIAL_CONTINUE,
       0,
       0},
      {"a resume ignores the entry's date",
       {0, 0, 1, 1, 0, 0, 1, PARTIAL_CONTINUE},
       VALIDATE_RECORD,
       PARTIAL_CONTINUE,
       0,
       0},
      {"a partial file of another URI: not continued, said, kept until a body comes",
       {0, 0, 1, 1, 0, 0, 0, PARTIAL_OTHER_URI},
       VALIDATE_NONE,
       PARTIAL_OTHER_URI,
       0,
       0},
      {"a partial file without a record: not continued, said, kept",
       {0, 0, 0, 1, 0, 0, 0, PARTIAL_NO_RECORD},
       VALIDATE_NONE,
       PARTIAL_NO_RECORD,
       0,
       0},
      {"a partial file whose record is unreadable: not continued, said",
       {0, 0, 1, 1, 0, 0, 0, PARTIAL_BAD_RECORD},
       VALIDATE_NONE,
       PARTIAL_BAD_RECORD,
       0,
       0},
      {"a partial file with nothing the server could check: not continued, said",
       {0, 0, 1, 1, 0, 0, 0, PARTIAL_UNCHECKABLE},
       VALIDATE_NONE,
       PARTIAL_UNCHECKABLE,
       0,
       0},
      {"a partial file under HTTP/1.0: emptied, no reason said",
       {0, 0, 1, 1, 0, 1, 0, PARTIAL_CONTINUE},
       VALIDATE_NONE,
       PARTIAL_CONTINUE,
       0,
       1},
      {"a partial file beside the final file: a conflict, emptied, no validators",
       {1, 0, 1, 1, 1, 0, 0, PARTIAL_CONTINUE},
       VALIDATE_NONE,
       PARTIAL_CONTINUE,
       1,
       1},
      {"only an .err: the whole entity",
       {0, 1, 0, 0, 0, 0, 1, PARTIAL_NO_RECORD},
       VALIDATE_NONE,
       PARTIAL_CONTINUE,
       0,
       0},
      {"only a record: the whole entity",
       {0, 0, 1, 0, 0, 0, 0, PARTIAL_NO_RECORD},
       VALIDATE_NONE,
       PARTIAL_CONTINUE,
       0,
       0},
  };
  for (const Row& r : rows) {
    // The function sees only the facts in the row, so each row is independent and rows can be
    // added or reordered freely.
    const LocalVerdict v = judgeLocalState(r.facts);
    // EXPECT rather than ASSERT lets the remaining fields and rows run after a mismatch. The name
    // is streamed because every row fails on the same source line and could not be told apart
    // otherwise.
    EXPECT_EQ(v.validators, r.validators) << r.name;
    EXPECT_EQ(v.notContinued, r.notContinued) << r.name;
    EXPECT_EQ(v.conflict, r.conflict) << r.name;
    EXPECT_EQ(v.emptyPartial, r.emptyPartial) << r.name;
  }
}

TEST(VerdictTest, Answers) {
  struct Row {
    const char* name;
    // A record length of -1 means that the record gives none. The last member matters for the 206
    // rows; rows with another status pass ANSWER_FITS there.
    AnswerFacts facts;  // status, Location, whole range, validators, resuming, held, size, record length, 206 fit
    int action;
  };
  // Several statuses depend on what was asked. A 304 counts only with validators sent and no
  // resume. A 412 drops the partial file only on a resume. A 416 means whole only with a matching
  // range, a resume, the file held, and a record length that is absent or equal to the size: 100
  // against 100 passes, 100 against 120 is refused.
  const Row rows[] = {
      {"200 to a plain request: the body", {200, 0, 0, 0, 0, 0, 0, -1, ANSWER_FITS}, ANSWER_BODY},
      {"200 to a resume: the body replaces the partial file", {200, 0, 0, 1, 1, 1, 50, 100, ANSWER_FITS}, ANSWER_BODY},
      {"204: an empty body", {204, 0, 0, 0, 0, 0, 0, -1, ANSWER_FITS}, ANSWER_BODY},
      {"302 with a Location: followed", {302, 1, 0, 0, 0, 0, 0, -1, ANSWER_FITS}, ANSWER_REDIRECT},
      {"307 to a resume with a Location: followed", {307, 1, 0, 1, 1, 1, 50, 100, ANSWER_FITS}, ANSWER_REDIRECT},
      {"301 without a Location: refused", {301, 0, 0, 0, 0, 0, 0, -1, ANSWER_FITS}, ANSWER_REFUSED},
      {"304 to If-Modified-Since: not modified", {304, 0, 0, 1, 0, 0, 0, -1, ANSWER_FITS}, ANSWER_NOT_MODIFIED},
      {"304 with a Location is no redirect", {304, 1, 0, 1, 0, 0, 0, -1, ANSWER_FITS}, ANSWER_NOT_MODIFIED},
      {"304 to no condition: nothing kept", {304, 0, 0, 0, 0, 0, 0, -1, ANSWER_FITS}, ANSWER_UNASKED_304},
      {"304 to a resume: nothing kept", {304, 0, 0, 1, 1, 1, 50, 100, ANSWER_FITS}, ANSWER_UNASKED_304},
      {"404: refused", {404, 0, 0, 0, 0, 0, 0, -1, ANSWER_FITS}, ANSWER_REFUSED},
      {"503 with a Location: refused", {503, 1, 0, 0, 0, 0, 0, -1, ANSWER_FITS}, ANSWER_REFUSED},
      {"412 to a resume: the partial file dropped, the next attempt free",
       {412, 0, 0, 1, 1, 1, 50, 100, ANSWER_FITS},
       ANSWER_DROP_PARTIAL},
      {"412 to If-Modified-Since: refused, another attempt counted",
       {412, 0, 0, 1, 0, 0, 0, -1, ANSWER_FITS},
       ANSWER_REFUSED_AGAIN},
      {"412 to a plain request: refused, another attempt counted",
       {412, 0, 0, 0, 0, 0, 0, -1, ANSWER_FITS},
       ANSWER_REFUSED_AGAIN},
      {"206 that continues the partial file: the body", {206, 0, 0, 1, 1, 1, 50, 100, ANSWER_FITS}, ANSWER_BODY},
      {"206 of another entity tag: unfit", {206, 0, 0, 1, 1, 1, 50, 100, ANSWER_OTHER_TAG}, ANSWER_UNFIT_RANGE},
      {"206 from another offset: unfit", {206, 0, 0, 1, 1, 1, 50, 100, ANSWER_OTHER_OFFSET}, ANSWER_UNFIT_RANGE},
      {"206 not from 0 to a plain request: unfit",
       {206, 0, 0, 0, 0, 0, 0, -1, ANSWER_OTHER_OFFSET},
       ANSWER_UNFIT_RANGE},
      {"416 */size to a resume: the partial file is whole",
       {416, 0, 1, 1, 1, 1, 100, 100, ANSWER_FITS},
       ANSWER_WHOLE_PARTIAL},
      {"416 */size to a resume whose record has no length: whole",
       {416, 0, 1, 1, 1, 1, 100, -1, ANSWER_FITS},
       ANSWER_WHOLE_PARTIAL},
      {"416 */size whose record names another length: refused",
       {416, 0, 1, 1, 1, 1, 100, 120, ANSWER_FITS},
       ANSWER_REFUSED},
      {"416 with another size: refused", {416, 0, 0, 1, 1, 1, 100, 100, ANSWER_FITS}, ANSWER_REFUSED},
      {"416 to a request without a resume: refused", {416, 0, 1, 1, 0, 0, 0, -1, ANSWER_FITS}, ANSWER_REFUSED},
      {"416 with the partial file not held: refused", {416, 0, 1, 1, 1, 0, 100, 100, ANSWER_FITS}, ANSWER_REFUSED},
  };
  for (const Row& r : rows) EXPECT_EQ(judgeAnswer(r.facts), r.action) << r.name;
}

TEST(VerdictTest, Completion) {
  struct Row {
    const char* name;
    // status, range complete, http10 request, http10 answer, entity length, content length, partial size,
    // resume offset, excess bytes, broken, failed, stopped
    CompletionFacts facts;
    // The kind decides what happens to the file, and it is stricter than the byte count: a broken
    // connection or a stopped run gives COMPLETION_CUT even when all 10 of 10 bytes arrived.
    int kind;
    // Separate from the kind. It is 1 for a cut transfer that has all its bytes, and also for the
    // HTTP/1.0 rows with 6 of 10 or 80 of 100 bytes, where lengths are not held against the
    // transfer. A 206 in an HTTP/1.0 answer to a newer request is still measured, and expects 0.
    int complete;
    // The entity length wins over the content length when both are known: a 206 with 40 bytes of
    // content for an entity of 100 expects 100. With neither known the total is -1.
    int64_t total;
    // Tells which length the total came from, so it must change together with it: "Entity",
    // "Content", or "Unknown" when the total is -1.
    const char* label;
    // The size of the partial file plus the excess bytes, so 10 on disk and 5 beyond the length
    // give 15. The resume offset is not added, because the size already includes it: 60 held and
    // 40 received are a size of 100.
    int64_t actual;
  };
  const Row rows[] = {
      {"200 with all its Content-Length: whole",
       {200, 0, 0, 0, -1, 10, 10, 0, 0, 0, 0, 0},
       COMPLETION_WHOLE,
       1,
       10,
       "Content",
       10},
      {"200 with bytes beyond its length: whole, the excess counted as received",
       {200, 0, 0, 0, -1, 10, 10, 0, 5, 0, 0, 0},
       COMPLETION_WHOLE,
       1,
       10,
       "Content",
       15},
      {"200 without a length ended by the close: whole",
       {200, 0, 0, 0, -1, -1, 7, 0, 0, 0, 0, 0},
       COMPLETION_WHOLE,
       1,
       -1,
       "Unknown",
       7},
      {"200 cut short: kept for a resume",
       {200, 0, 0, 0, -1, 10, 6, 0, 0, 1, 1, 0},
       COMPLETION_CUT,
       0,
       10,
       "Content",
       6},
      {"all bytes, but the connection broke: kept for a resume",
       {200, 0, 0, 0, -1, 10, 10, 0, 0, 1, 0, 0},
       COMPLETION_CUT,
       1,
       10,
       "Content",
       10},
      {"all bytes, but the run was stopped: kept for a resume",
       {200, 0, 0, 0, -1, 10, 10, 0, 0, 0, 0, 1},
       COMPLETION_CUT,
       1,
       10,
       "Content",
       10},
      {"206 that completes the entity: whole",
       {206, 0, 0, 0, 100, 40, 100, 60, 0, 0, 0, 0},
       COMPLETION_WHOLE,
       1,
       100,
       "Entity",
       100},
      {"206 short of its range: kept for a resume",
       {206, 0, 0, 0, 100, 40, 80, 60, 0, 1, 1, 0},
       COMPLETION_CUT,
       0,
       100,
       "Entity",
       80},
      {"206 over HTTP/1.0 cut short: kept for a resume",
       {206, 0, 0, 1, 100, 40, 80, 60, 0, 1, 1, 0},
       COMPLETION_CUT,
       0,
       100,
       "Entity",
       80},
      {"an HTTP/1.0 answer whole: whole, whatever its lengths",
       {200, 0, 0, 1, -1, 10, 6, 0, 0, 0, 0, 0},
       COMPLETION_WHOLE,
       1,
       10,
       "Content",
       6},
      {"an HTTP/1.0 answer cut short: deleted",
       {200, 0, 0, 1, -1, 10, 6, 0, 0, 1, 1, 0},
       COMPLETION_CUT_UNRESUMABLE,
       1,
       10,
       "Content",
       6},
      {"HTTP/1.0 requests cut short: deleted, a 206 too",
       {206, 0, 1, 0, 100, 40, 80, 60, 0, 1, 1, 0},
       COMPLETION_CUT_UNRESUMABLE,
       1,
       100,
       "Entity",
       80},
      {"a 302's output: no entity", {302, 0, 0, 0, -1, 5, 5, 0, 0, 0, 0, 0}, COMPLETION_NO_ENTITY, 0, -1, "Unknown", 5},
      {"a 416 that completes the partial file: whole",
       {416, 1, 0, 0, 100, -1, 100, 100, 0, 0, 0, 0},
       COMPLETION_WHOLE,
       1,
       100,
       "Entity",
       100},
  };
  for (const Row& r : rows) {
    const CompletionVerdict v = judgeCompletion(r.facts);
    EXPECT_EQ(v.kind, r.kind) << r.name;
    // Without an entity the other fields carry no meaning to pin, so the last four values of the
    // 302 row are never compared.
    if (v.kind == COMPLETION_NO_ENTITY) continue;
    EXPECT_EQ(v.complete, r.complete) << r.name;
    EXPECT_EQ(v.total, r.total) << r.name;
    // The label is a C string. EXPECT_EQ would compare the two pointers, which may differ for
    // equal text.
    EXPECT_STREQ(v.label, r.label) << r.name;
    EXPECT_EQ(v.actual, r.actual) << r.name;
  }
}

// Builds an entry from the few fields the list text depends on; the defaults let most rows name
// just a URI.
UriEntry entry(const char* uri, int32_t result = None, const char* folder = "") {
  // The empty braces initialise the members not set below, so no row depends on leftover stack
  // contents.
  UriEntry e{};
  // sizeof gives the capacity because the member is an array; with a pointer it would give the
  // pointer's size. A longer URI would be cut and still terminated, and the "%s" keeps a percent
  // sign in a URI from being read as a format.
  snprintf(e.uri, sizeof e.uri, "%s", uri);
  snprintf(e.saveFolder, sizeof e.saveFolder, "%s", folder);
  e.result = result;
  return e;
}

TEST(VerdictTest, ListText) {
  // The false flag says that these lines follow no entry. Without the end flag that atEnd sets,
  // they belong before the first entry.
  const KeptLines head{false, "", {"; list"}};
  // The second line is empty on purpose: a blank line in the list must survive, which is why the
  // expected texts show two line ends after "; after a".
  const KeptLines afterA{true, "http://h/a", {"; after a", ""}};
  // No row has an entry with this URI, so the group has no place to return to and must move to the
  // end instead of being lost.
  const KeptLines afterGone{true, "http://h/gone", {"; after gone"}};
  // The last member marks lines that were already at the end of the list, which sets them apart
  // from head although neither follows an entry.
  const KeptLines atEnd{false, "", {"; added last run"}, true};
  // The second member asks for the UTF-8 mark, and the rows that expect the mark build their own
  // form with it set.
  const ListTextForm plain{false, false};
  struct Row {
    const char* name;
    std::vector<UriEntry> entries;
    std::vector<KeptLines> groups;
    std::vector<std::string> added;
    ListTextForm form;
    // When true, entries with the result Done or NotModified are left out, while a Suspended one
    // stays. When false, even a Done entry is written back.
    bool leaveFetched;
    // Each line ends in CR LF, the last one too, and " /s:" is written even when the folder is
    // empty.
    std::string text;
  };
  // The place of a group comes from its kind, not from its index: afterGone is passed before head,
  // yet head is written first. A group matches its URI even when the entry has gained a title in
  // angle brackets, and only the first match takes the lines. In the literal with the mark, the
  // hex escape ends at the "h" of http; a hex digit right after it would be read as part of the
  // escape.
  const Row rows[] = {
      {"entries alone, each with its folder",
       {entry("http://h/a"), entry("http://h/b", None, "d")},
       {},
       {},
       plain,
       false,
       "http://h/a /s:\r\nhttp://h/b /s:d\r\n"},
      {"no entries and no lines: an empty list", {}, {}, {}, plain, false, ""},
      {"the lines before the first entry stay first",
       {entry("http://h/a")},
       {head},
       {},
       plain,
       false,
       "; list\r\nhttp://h/a /s:\r\n"},
      {"kept lines follow the entry they followed",
       {entry("http://h/b"), entry("http://h/a"), entry("http://h/c")},
       {afterA},
       {},
       plain,
       false,
       "http://h/b /s:\r\nhttp://h/a /s:\r\n; after a\r\n\r\nhttp://h/c /s:\r\n"},
      {"kept lines follow the first of two entries with their URI",
       {entry("http://h/a"), entry("http://h/a")},
       {afterA},
       {},
       plain,
       false,
       "http://h/a /s:\r\n; after a\r\n\r\nhttp://h/a /s:\r\n"},
      {"kept lines follow their entry renamed after its title",
       {entry("http://h/a<Title.htm>")},
       {afterA},
       {},
       plain,
       false,
       "http://h/a<Title.htm> /s:\r\n; after a\r\n\r\n"},
      {"the lines of an entry that is gone go to the end",
       {entry("http://h/a")},
       {afterGone, head},
       {},
       plain,
       false,
       "; list\r\nhttp://h/a /s:\r\n; after gone\r\n"},
      {"moved fetched entries are left out, their lines kept",
       {entry("http://h/a", Done), entry("http://h/b", NotModified), entry("http://h/c", Suspended)},
       {afterA},
       {},
       plain,
       true,
       "; after a\r\n\r\nhttp://h/c /s:\r\n"},
      {"fetched entries not moved stay", {entry("http://h/a", Done)}, {}, {}, plain, false, "http://h/a /s:\r\n"},
      {"an ignored entry keeps its /i", {entry("http://h/a", Ignored)}, {}, {}, plain, false, "http://h/a /s: /i\r\n"},
      {"lines added meanwhile come last, after the groups at the end",
       {entry("http://h/a")},
       {atEnd, afterGone},
       {"http://h/new"},
       plain,
       false,
       "http://h/a /s:\r\n; added last run\r\n; after gone\r\nhttp://h/new\r\n"},
      {"a UTF-8 list begins with its mark",
       {entry("http://h/a")},
       {},
       {},
       ListTextForm{false, true},
       false,
       "\xEF\xBB\xBFhttp://h/a /s:\r\n"},
  };
  for (const Row& r : rows)
    EXPECT_EQ(listFileText(r.entries, r.groups, r.added, r.form, r.leaveFetched), r.text) << r.name;

  struct DidRow {
    const char* name;
    // breakFirst puts a line end before the first entry, so that appended text does not run on
    // from an unfinished last line. newFile allows the mark, which belongs only at the very start
    // of a file.
    bool newFile, breakFirst;
    ListTextForm form;
    std::string text;
  };
  // The Ignored entry sits between two fetched ones, so the rows show that it is skipped without
  // leaving a gap or stopping the walk.
  const std::vector<UriEntry> entries{entry("http://h/a", Done), entry("http://h/b", Ignored),
                                      entry("http://h/c", NotModified)};
  const DidRow didRows[] = {
      {"only the fetched entries, without /i", false, false, plain, "http://h/a /s:\r\nhttp://h/c /s:\r\n"},
      {"after a last line without its end, a line end first", false, true, plain,
       "\r\nhttp://h/a /s:\r\nhttp://h/c /s:\r\n"},
      {"a new did file of a UTF-8 list begins with the mark", true, false, ListTextForm{false, true},
       "\xEF\xBB\xBFhttp://h/a /s:\r\nhttp://h/c /s:\r\n"},
      {"an existing did file gets no second mark", false, false, ListTextForm{false, true},
       "http://h/a /s:\r\nhttp://h/c /s:\r\n"},
  };
  for (const DidRow& r : didRows) EXPECT_EQ(didFileText(entries, r.form, r.newFile, r.breakFirst), r.text) << r.name;
}

}  // namespace

// Which first answers are fetched in ranges, and in how many.
TEST(VerdictTest, Split) {
  // A first answer that meets every condition, with 4 connections and a length of 8 MiB. The rows
  // change it and otherwise share its values, so a different result can be traced to the change.
  const SplitFacts good{4, 0, 200, 0, 0, 0, 8 << 20, 1, 1, 1};
  struct Case {
    const char* name;
    SplitFacts facts;
    // A count of 1 means that the entity is not split and stays on one connection.
    uint32_t count;
  };
  // Copies good, lets the row's lambda alter the copy and returns it, so no row affects another.
  // The parameter is auto because every lambda has its own type.
  auto with = [&](auto change) {
    SplitFacts f = good;
    change(f);
    return f;
  };
  // The limits are tested on both sides: 4194304 bytes split and 4194303 do not. Either a strong
  // tag or a date is enough to recognise the entity, and only the lack of both prevents the split.
  // 40 connections are cut down to 16.
  const Case cases[] = {
      {"tag, date, ranges", good, 4},
      {"a date alone", with([](SplitFacts& f) { f.strongTag = 0; }), 4},
      {"a strong tag alone", with([](SplitFacts& f) { f.hasDate = 0; }), 4},
      {"neither", with([](SplitFacts& f) { f.strongTag = f.hasDate = 0; }), 1},
      {"4 MiB exactly", with([](SplitFacts& f) { f.contentLength = 4 << 20; }), 4},
      {"under 4 MiB", with([](SplitFacts& f) { f.contentLength = (4 << 20) - 1; }), 1},
      {"no length", with([](SplitFacts& f) { f.contentLength = -1; }), 1},
      {"no Accept-Ranges", with([](SplitFacts& f) { f.acceptRanges = 0; }), 1},
      {"chunked", with([](SplitFacts& f) { f.chunked = 1; }), 1},
      {"HTTP/1.0", with([](SplitFacts& f) { f.http10 = 1; }), 1},
      {"POST", with([](SplitFacts& f) { f.post = 1; }), 1},
      {"206", with([](SplitFacts& f) { f.status = 206; }), 1},
      {"one connection", with([](SplitFacts& f) { f.connections = 1; }), 1},
      {"not given", with([](SplitFacts& f) { f.connections = 0; }), 1},
      {"fell back before", with([](SplitFacts& f) { f.oneConnection = 1; }), 1},
      {"sixteen at most", with([](SplitFacts& f) { f.connections = 40; }), 16},
  };
  for (const Case& c : cases) EXPECT_EQ(judgeSplit(c.facts), c.count) << c.name;

  // One element for each range asked for, since planRanges writes into the caller's array; the
  // size and the count passed below must change together.
  RecordRange plan[3];
  planRanges(10 << 20, 3, plan);
  EXPECT_EQ(plan[0].start, 0);
  // 10 MiB is 160 blocks of 64 KiB. A third is 53 whole blocks, and 53 * 65536 = 3473408.
  EXPECT_EQ(plan[0].end, 3473408);  // whole 64 KiB blocks
  // The end is exclusive: the next range starts at the same number, so no byte is missed or
  // fetched twice.
  EXPECT_EQ(plan[1].start, plan[0].end);
  EXPECT_EQ(plan[1].end, 6946816);
  EXPECT_EQ(plan[2].start, plan[1].end);
  // The last range takes the remainder, 54 blocks instead of 53, and must end exactly at the
  // length.
  EXPECT_EQ(plan[2].end, 10 << 20);
}

// What an extra connection's answer means: only the asked range of the same entity is written.
TEST(VerdictTest, RangeAnswers) {
  // The members run year, month, day of the week, day, hour, minute, second, millisecond, so the 0
  // is Sunday and the 6 is the day of the month.
  const SystemTime date{1994, 11, 0, 6, 8, 49, 37, 0};
  // One second later, the smallest difference that an HTTP date can express, so the comparison has
  // to be exact.
  const SystemTime later{1994, 11, 0, 6, 8, 49, 38, 0};
  const SystemTime none{};
  struct Case {
    const char* name;
    int32_t status;
    // Both ends are inclusive, as in Content-Range: 100 to 199 is 100 bytes. -1 stands for a value
    // that the answer did not give, as with the 200 rows, where it must not be taken for another
    // length.
    int64_t first, last, total;
    const char* tag;
    SystemTime answerDate;
    int chunked;
    int answer;
  };
  // A different entity is told apart from a mere refusal, even outside a 206: a 200 with the same
  // tag is RANGE_REFUSED, one with tag "b" is RANGE_OTHER_ENTITY. A missing tag or date is no
  // mismatch. A right entity with a wrong offset, a shorter range or chunked coding is refused.
  const Case cases[] = {
      {"the range asked", 206, 100, 199, 1000, "\"a\"", date, 0, RANGE_FITS},
      {"no tag or date given", 206, 100, 199, 1000, "", none, 0, RANGE_FITS},
      {"another tag", 206, 100, 199, 1000, "\"b\"", date, 0, RANGE_OTHER_ENTITY},
      {"another date", 206, 100, 199, 1000, "\"a\"", later, 0, RANGE_OTHER_ENTITY},
      {"another length", 206, 100, 199, 1001, "\"a\"", date, 0, RANGE_OTHER_ENTITY},
      {"another offset", 206, 101, 200, 1000, "\"a\"", date, 0, RANGE_REFUSED},
      {"a shorter range", 206, 100, 150, 1000, "\"a\"", date, 0, RANGE_REFUSED},
      {"chunked", 206, 100, 199, 1000, "\"a\"", date, 1, RANGE_REFUSED},
      {"the whole entity", 200, -1, -1, -1, "\"a\"", date, 0, RANGE_REFUSED},
      {"another whole entity", 200, -1, -1, -1, "\"b\"", date, 0, RANGE_OTHER_ENTITY},
      {"an error", 503, -1, -1, -1, "", none, 0, RANGE_REFUSED},
      {"not satisfiable", 416, -1, -1, 1000, "", none, 0, RANGE_REFUSED},
  };
  for (const Case& c : cases) {
    // Filled by member name, unlike the tables above, because most of the reference values are the
    // same for all rows.
    RangeAnswerFacts f{};
    f.status = c.status;
    f.chunked = c.chunked;
    f.first = c.first;
    f.last = c.last;
    f.total = c.total;
    // The request is fixed at bytes 100 to 199 of 1000; the rows vary only the answer, so their
    // numbers are to be read against these three.
    f.askedFirst = 100;
    f.askedLast = 199;
    f.length = 1000;
    f.tag = c.tag;
    // The quotes are part of the entity tag, so the rows' tags carry them as well.
    f.entityTag = "\"a\"";
    f.date = c.answerDate;
    f.entityDate = date;
    EXPECT_EQ(judgeRangeAnswer(f), c.answer) << c.name;
  }
}
