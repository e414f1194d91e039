#include "platform/media/ffmpeg.h"

namespace corvana::media::ff {

std::string errorText(int code) {
  char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
  if (av_strerror(code, buffer, sizeof buffer) < 0) return "unknown error";
  return buffer;
}

Input openInput(const std::string& path, std::string& error) {
  // The libraries' own log lines would mix with the tool's one-line output.
  static const bool quiet = (av_log_set_level(AV_LOG_QUIET), true);
  (void)quiet;
  AVDictionary* raw = nullptr;
  av_dict_set(&raw, "protocol_whitelist", "file", 0);
  std::unique_ptr<AVDictionary, DictionaryDeleter> options(raw);
  AVFormatContext* context = nullptr;
  // The "file:" prefix keeps the path a path, whatever it looks like.
  const std::string url = "file:" + path;
  raw = options.release();
  const int rc = avformat_open_input(&context, url.c_str(), nullptr, &raw);
  options.reset(raw);
  if (rc < 0) {
    error = errorText(rc);
    return nullptr;
  }
  return Input(context);
}

}  // namespace corvana::media::ff
