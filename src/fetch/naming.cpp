// The local path of an attempt and the folders it needs.
#include "fetch/naming.h"

#include <cstring>
#include "diag/log.h"
#include "fetch/local_name.h"
#include "platform/files.h"
#include "text/text.h"
#include "urilist/fetch_result.h"

namespace {

int refuse(FetchJob& job) {
  job.result = SaveFailed;
  job.attemptsLeft = 0;
  return 0;
}

// Makes every folder of localPath that does not exist yet, from the outside in.
int makeFolders(FetchJob& job) {
  char* from = job.localPath;
  while (char* end = nextFolderEnd(job.localPath, from)) {
    char separator = *end;
    *end = '\0';
    if (!fileExists(job.localPath)) {
      if (!makeFolder(job.localPath)) {
        writeLog(LOG_TIME | LOG_EOL | LOG_APIERROR, "API _mkdir(%s) failed !", job.localPath);
        *end = separator;
        return 0;
      }
      writeLog(LOG_TIME | LOG_EOL | LOG_PROGRESS, "Create local sub directory %s.", job.localPath);
    }
    *end = separator;
    from = end + 1;
  }
  return 1;
}

}  // namespace

int deriveLocalPath(FetchJob& job) {
  job.localPath[0] = '\0';
  job.nameOffset = 0;
  // The mirrored folders come from the path as the entry gives it, before the alternative
  // name is cut off.
  char mirrorPath[kUriSize + 1];
  copyText(mirrorPath, job.entryParts.path);
  char name[kPathSize];
  char refused[kPathSize];
  const int safe = chooseLocalName(job.entryParts.path, uint32_t(job.redirects), job.target.path, name, sizeof name,
                                   refused, sizeof refused);
  // The server's name was not taken: the entry goes on under its own name.
  if (refused[0]) writeLog(LOG_TIME | LOG_EOL | LOG_ERROR, kUnsafeLocalNameLog, refused);
  if (!safe) {
    writeLog(LOG_TIME | LOG_EOL | LOG_ERROR, kUnsafeLocalNameLog, name);
    return refuse(job);
  }
  int mirror = fetchOptions.mirrorFolders && job.saveFolder[0] == '\0';
  if (!composeLocalPath(job.saveFolder, mirror, mirrorPath, name, job.localPath, sizeof job.localPath,
                        job.nameOffset)) {
    writeLog(LOG_TIME | LOG_EOL | LOG_ERROR, kUnsafeLocalNameLog, job.localPath);
    job.localPath[0] = '\0';
    job.nameOffset = 0;
    return refuse(job);
  }
  // Whoever chose the name, nothing is written over the program's own files.
  if (touchesOwnFile(job.localPath)) {
    writeLog(LOG_TIME | LOG_EOL | LOG_ERROR, "Local file %s is one of Korvane's own files !", job.localPath);
    job.localPath[0] = '\0';
    job.nameOffset = 0;
    return refuse(job);
  }
  if (!makeFolders(job)) return refuse(job);
  return 1;
}
