// Downloads over HTTP with libcurl, driven from the client frame: one transfer at a time
// into "<local>.tmp" in the home folder, renamed into place when it completes and opens as a
// pak. Only http and https are spoken, also after a redirect; the size is capped; and the
// data callback reports the bytes really written, so a full disk fails the transfer instead
// of completing it.
#include <curl/curl.h>

#include <cstring>

#include "client/cl_local.h"
#include "common/cvar.h"
#include "common/error.h"
#include "common/files/files.h"
#include "common/lib/text.h"
#include "common/net/net.h"
#include "common/print.h"

namespace {

constexpr long MAX_REDIRECTS = 5;
constexpr curl_off_t MAX_DOWNLOAD_BYTES = 1024LL * 1024 * 1024;
// The library reads a bounded number of buffers a pump; the frame pumps once, so the buffer
// size sets the speed on a fast link (at the default 16 KiB, near 1.6 MB a frame).
constexpr long RECEIVE_BUFFER_BYTES = 512 * 1024;
constexpr int SERVER_KEEPS_CLIENT = 8;  // sv_allowDownload bit: stay connected while downloading
const char* const VERSION_TEXT = "tazu 1.3";

struct httptransfer_t {
  CURL* easy;
  CURLM* multi;
  fshandle_t file;
  char url[256];
  char localName[256];
  char tempName[256];
  curl_off_t received;  // bytes handed to the data callback so far
  bool tooLarge;        // the body went past the cap
};

httptransfer_t transfer;

size_t OnData(char* data, size_t size, size_t count, void* stream) {
  const fshandle_t file = *static_cast<fshandle_t*>(stream);
  const size_t bytes = size * count;
  if (bytes == 0) {
    return 0;
  }
  // The library checks the cap against an announced length only; a body without one (chunked,
  // or ended by closing) is held to it here.
  if (static_cast<curl_off_t>(bytes) > MAX_DOWNLOAD_BYTES - transfer.received) {
    transfer.tooLarge = true;
    return 0;
  }
  transfer.received += static_cast<curl_off_t>(bytes);
  const int written = FS_Write(data, static_cast<int>(bytes), file);
  return written > 0 ? static_cast<size_t>(written) : 0;
}

int OnProgress(void*, curl_off_t total, curl_off_t received, curl_off_t, curl_off_t) {
  clconn.downloadSize = static_cast<int32_t>(total);
  clconn.downloadCount = static_cast<int32_t>(received);
  Cvar_SetForced("cl_downloadSize", Com_TempFormat("%d", clconn.downloadSize));
  Cvar_SetForced("cl_downloadCount", Com_TempFormat("%d", clconn.downloadCount));
  return 0;
}

void Release() {
  if (transfer.multi) {
    if (transfer.easy) {
      curl_multi_remove_handle(transfer.multi, transfer.easy);
      curl_easy_cleanup(transfer.easy);
    }
    curl_multi_cleanup(transfer.multi);
    transfer.multi = nullptr;
  } else if (transfer.easy) {
    curl_easy_cleanup(transfer.easy);
  }
  transfer.easy = nullptr;
}

void CloseFile() {
  if (transfer.file) {
    FS_CloseHandle(transfer.file);
    transfer.file = 0;
  }
}

// Only http:// and https:// addresses are fetched.
bool WebAddress(const char* url) { return !Y_CompareNoCaseN(url, "http://", 7) || !Y_CompareNoCaseN(url, "https://", 8); }

}  // namespace

bool CL_HttpBeginDownload(const char* localName, const char* remoteName) {
  static char escaped[512];
  char url[256];
  // The remote name is the server's: escape it so that it names one path and nothing more.
  char* name = curl_easy_escape(nullptr, remoteName, 0);
  Y_strncpyz(escaped, name ? name : "", sizeof(escaped));
  curl_free(name);
  for (char* p = escaped; (p = strstr(p, "%2F")) != nullptr;) {
    *p = '/';
    memmove(p + 1, p + 3, strlen(p + 3) + 1);
  }
  Com_sprintf(url, sizeof(url), "%s/%s", clconn.serverDownloadURL, escaped);
  if (!WebAddress(url)) {
    Com_Print("WARNING: sv_dlURL %s is not an http or https address\n", clconn.serverDownloadURL);
    return false;
  }

  clconn.httpUsed = 1;
  Com_Print("URL: %s\n", url);
  Com_DevPrint("***** CL_cURL_BeginDownload *****\nLocalname: %s\nRemoteURL: %s\n****************************\n",
               localName, url);
  Release();
  Y_strncpyz(transfer.url, url, sizeof(transfer.url));
  Y_strncpyz(transfer.localName, localName, sizeof(transfer.localName));
  Com_sprintf(transfer.tempName, sizeof(transfer.tempName), "%s.tmp", localName);
  CL_StartDownloadProgress(localName);

  transfer.received = 0;
  transfer.tooLarge = false;
  transfer.easy = curl_easy_init();
  if (!transfer.easy) {
    Com_RaiseError(ERRC_DROP, "CL_cURL_BeginDownload: ycurl_easy_init() failed\n");
  }
  transfer.file = FS_SV_FOpenFileWrite(transfer.tempName);
  if (!transfer.file) {
    Com_RaiseError(ERRC_DROP, "CL_cURL_BeginDownload: failed to open %s for writing\n", transfer.tempName);
  }
  // Unbuffered, so that a write the disk refuses fails in the callback that made it.
  FS_MakeUnbuffered(transfer.file);
  FS_QuietWrites(transfer.file);
  CURL* easy = transfer.easy;
  curl_easy_setopt(easy, CURLOPT_VERBOSE, Cvar_ReadInteger("developer") ? 1L : 0L);
  curl_easy_setopt(easy, CURLOPT_URL, transfer.url);
  curl_easy_setopt(easy, CURLOPT_TRANSFERTEXT, 0L);
  curl_easy_setopt(easy, CURLOPT_REFERER, Com_TempFormat("taZu://%s", NET_AdrToText(clconn.serverAddress)));
  curl_easy_setopt(easy, CURLOPT_USERAGENT, Com_TempFormat("%s %s", VERSION_TEXT, curl_version()));
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, RECEIVE_BUFFER_BYTES);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnData);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer.file);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, nullptr);
  curl_easy_setopt(easy, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
  // A server's address must not lead to local files or other services.
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, MAX_DOWNLOAD_BYTES);

  transfer.multi = curl_multi_init();
  if (!transfer.multi) {
    curl_easy_cleanup(transfer.easy);
    transfer.easy = nullptr;
    Com_RaiseError(ERRC_DROP, "CL_cURL_BeginDownload: ycurl_multi_init() failed\n");
  }
  curl_multi_add_handle(transfer.multi, transfer.easy);

  if (!(clconn.serverAllowDownload & SERVER_KEEPS_CLIENT) && !clconn.disconnectedForDownload) {
    CL_QueueReliableCommand("disconnect");
    CL_BuildAndSendPacket();
    CL_BuildAndSendPacket();
    CL_BuildAndSendPacket();
    clconn.disconnectedForDownload = 1;
  }
  return true;
}

bool CL_HttpRunning() { return transfer.multi != nullptr; }

void CL_HttpPump() {
  if (!transfer.multi) {
    return;
  }
  int running = 0;
  CURLMcode code = curl_multi_perform(transfer.multi, &running);
  for (int again = 0; code == CURLM_CALL_MULTI_PERFORM && again < 100; again++) {
    code = curl_multi_perform(transfer.multi, &running);
  }
  if (code == CURLM_CALL_MULTI_PERFORM) {
    return;
  }
  int left = 0;
  CURLMsg* message = curl_multi_info_read(transfer.multi, &left);
  if (!message) {
    return;
  }
  FS_FlushHandle(transfer.file);
  const bool writeFailed = FS_WriteError(transfer.file) != 0;
  CloseFile();
  if (message->msg == CURLMSG_DONE && message->data.result == CURLE_OK && !writeFailed) {
    if (!CL_KeepDownloadedPak(transfer.tempName, transfer.localName)) {
      char name[256];
      Y_strncpyz(name, transfer.localName, sizeof(name));
      CL_HttpStop();
      CL_UnreadablePakError(name);
    }
    clconn.restartFilesystem = 1;
  } else {
    long status = 0;
    curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
    const CURLcode result = transfer.tooLarge ? CURLE_FILESIZE_EXCEEDED
                            : writeFailed     ? CURLE_WRITE_ERROR
                                              : message->data.result;
    char url[256];
    Y_strncpyz(url, transfer.url, sizeof(url));
    CL_HttpStop();
    Com_RaiseError(ERRC_DROP, "Download Error: %s Code: %ld URL: %s", curl_easy_strerror(result), status, url);
  }
  transfer.localName[0] = '\0';
  transfer.tempName[0] = '\0';
  Cvar_SetForced("cl_downloadName", "");
  CL_FetchNextPak();
}

void CL_HttpStop() {
  Release();
  CloseFile();
}
