#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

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
// threads, and running it. An engine derives from it and says what the work
// is (`makeJob`).
//
// The export runs on a worker thread that `exportAndWait` starts and joins
// before it returns, so the worker never outlives the call, and the session
// may be destroyed as soon as the call is over: nothing else can be running.
class ExportSession {
 public:
  explicit ExportSession(std::shared_ptr<const Composition> composition);
  virtual ~ExportSession() = default;
  ExportSession(const ExportSession&) = delete;
  ExportSession& operator=(const ExportSession&) = delete;

  void setOutputPath(std::string path) { settings_.outputPath = std::move(path); }
  void setOutputFileType(FileType type) { settings_.fileType = type; }
  void setShouldOptimizeForNetworkUse(bool on) { settings_.optimizeForNetwork = on; }
  void setTimeRange(TimeRange range) { settings_.timeRange = range; }

  // Runs the export and returns its outcome: the failure's error, of the
  // kind where it arose, or success. While it runs, `whileRunning` (when
  // given) is called on the calling thread at once and then every
  // `interval`, with the progress so far. A session exports once: a later
  // call runs nothing and returns the first outcome.
  Status exportAndWait(const std::function<void(float progress)>& whileRunning = {},
                       std::chrono::milliseconds interval = std::chrono::milliseconds(400));

  // Readable from any thread, also while the export runs.
  ExportStatus status() const { return status_.load(); }
  // 0 to 1, never decreasing.
  float progress() const { return progress_.load(); }
  // The failure, once the export has failed.
  std::optional<Error> error() const;

 protected:
  // The work of one export. It owns everything it uses (the engine copies
  // its own settings into it), so the worker never touches the engine
  // object. Reports progress from 0 to 1 as it goes.
  using Job = std::function<Status(const ExportSettings& settings,
                                   const std::function<void(float)>& progress)>;
  // Called on the thread that starts the export.
  virtual Job makeJob() const = 0;

  const ExportSettings& settings() const { return settings_; }

 private:
  void reportProgress(float value);
  // The worker's whole run: the job, its outcome recorded, exceptions
  // turned into failures.
  void run(const Job& job, const ExportSettings& settings);

  ExportSettings settings_;
  std::atomic<ExportStatus> status_{ExportStatus::unknown};
  std::atomic<float> progress_{0};
  // Written by the worker before it sets the final status, read by others.
  mutable std::mutex errorMutex_;
  std::optional<Error> error_;
};

}  // namespace corvana::media
