// The local path of an attempt and the folders it needs.
#include "fetch/naming.h"

#include <cstring>
#include "diag/log.h"
#include "fetch/local_name.h"
#include "platform/files.h"
#include "text/text.h"
#include "urilist/fetch_result.h"

namespace {

// No name can be had: the attempt ends, and no other follows.
StepOutcome refuse() { return stepEnd(SaveFailed, FOLLOW_NONE); }

// Makes every folder of localPath that does not exist yet, from the outside in.
int makeFolders(FetchJob& job) {
  char* from = job.attempt.localPath;
  while (char* end = nextFolderEnd(job.attempt.localPath, from)) {
    char separator = *end;
    *end = '\0';
    if (!fileExists(job.attempt.localPath)) {
      if (!makeFolder(job.attempt.localPath)) {
        writeLog(LOG_TIME | LOG_EOL | LOG_APIERROR, "API _mkdir(%s) failed !", job.attempt.localPath);
        *end = separator;
        return 0;
      }
      writeLog(LOG_TIME | LOG_EOL | LOG_PROGRESS, "Create local sub directory %s.", job.attempt.localPath);
    }
    *end = separator;
    from = end + 1;
  }
  return 1;
}

}  // namespace

StepOutcome deriveLocalPath(FetchJob& job) {
  // The mirrored folders come from the path as the entry gives it, before the alternative
  // name is cut off.
  char mirrorPath[kUriSize + 1];
  copyText(mirrorPath, job.ask.entryParts.path);
  char name[kPathSize];
  char refused[kPathSize];
  const int safe = chooseLocalName(job.ask.entryParts.path, uint32_t(job.tally.redirects), job.attempt.target.path,
                                   name, sizeof name, refused, sizeof refused);
  // The server's name was not taken: the entry goes on under its own name.
  if (refused[0]) writeLog(LOG_TIME | LOG_EOL | LOG_ERROR, kUnsafeLocalNameLog, refused);
  if (!safe) {
    writeLog(LOG_TIME | LOG_EOL | LOG_ERROR, kUnsafeLocalNameLog, name);
    return refuse();
  }
  int mirror = fetchOptions.mirrorFolders && job.ask.saveFolder[0] == '\0';
  if (!composeLocalPath(job.ask.saveFolder, mirror, mirrorPath, name, job.attempt.localPath,
                        sizeof job.attempt.localPath, job.attempt.nameOffset)) {
    writeLog(LOG_TIME | LOG_EOL | LOG_ERROR, kUnsafeLocalNameLog, job.attempt.localPath);
    job.attempt.localPath[0] = '\0';
    job.attempt.nameOffset = 0;
    return refuse();
  }
  // Whoever chose the name, nothing is written over the program's own files (here by their
  // names; those that exist are also compared by identity when the attempt looks at them).
  if (namesOwnFileBeside(job.attempt.localPath)) {
    writeLog(LOG_TIME | LOG_EOL | LOG_ERROR, "Local file %s is one of Korvane's own files !", job.attempt.localPath);
    job.attempt.localPath[0] = '\0';
    job.attempt.nameOffset = 0;
    return refuse();
  }
  if (!makeFolders(job)) return refuse();
  return stepGoOn();
}
