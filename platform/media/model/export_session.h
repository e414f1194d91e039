#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/base/result.h"
#include "platform/media/model/composition.h"
#include "platform/media/model/media_time.h"

namespace corvana::media {

enum class ExportStatus {
  unknown = 0,
  waiting = 1,
  exporting = 2,
  completed = 3,
  failed = 4,
  cancelled = 5
};

enum class FileType { mpeg4 };

// What an export was asked to do; the export works on a copy taken when it
// starts.
struct ExportSettings {
  std::shared_ptr<const Composition> composition;
  std::string outputPath;
  FileType fileType = FileType::mpeg4;
  // Index ahead of the media data.
  bool optimizeForNetwork = false;
  std::optional<TimeRange> timeRange;
};

// What every export shares: its settings, its state as seen from other
// threads, and the worker thread that runs it. An engine derives from it and
// says what the worker does (`makeJob`).
class ExportSession {
 public:
  explicit ExportSession(std::shared_ptr<const Composition> composition);
  // Waits for the worker, unless the completion handler is destroying the
  // session from it.
  virtual ~ExportSession();
  ExportSession(const ExportSession&) = delete;
  ExportSession& operator=(const ExportSession&) = delete;

  void setOutputPath(std::string path) { settings_.outputPath = std::move(path); }
  void setOutputFileType(FileType type) { settings_.fileType = type; }
  void setShouldOptimizeForNetworkUse(bool on) { settings_.optimizeForNetwork = on; }
  void setTimeRange(TimeRange range) { settings_.timeRange = range; }

  // Starts the export on a worker thread; `completion` runs once, on that
  // thread, after the status has reached its final value. It may destroy the
  // session. A session exports once: a later call runs its `completion` at
  // once on the calling thread and changes nothing.
  void exportAsynchronously(std::function<void()> completion);

  ExportStatus status() const { return status_.load(); }
  // 0 to 1, never decreasing.
  float progress() const { return progress_.load(); }
  // The failure's description, when the export failed with one.
  std::optional<std::string> error() const;

 protected:
  // The work of one export. It owns everything it uses (the engine copies
  // its own settings into it), so the worker never touches the engine
  // object, and no engine has to wait for the worker in its destructor.
  // Reports progress from 0 to 1 as it goes; a failure's message is what
  // `error()` then says.
  using Job = std::function<Status(const ExportSettings& settings,
                                   const std::function<void(float)>& progress)>;
  // Called on the thread that starts the export.
  virtual Job makeJob() const = 0;

  const ExportSettings& settings() const { return settings_; }

 private:
  void reportProgress(float value);

  ExportSettings settings_;
  std::atomic<ExportStatus> status_{ExportStatus::unknown};
  std::atomic<float> progress_{0};
  mutable std::mutex errorMutex_;
  std::optional<std::string> error_;
  std::thread worker_;
};

}  // namespace corvana::media
