#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/exception.h"

namespace vorncom::server {

VORNCOM_EXCEPTION(ERegistryError);

// What is recorded about one protocolated transmission.
struct Registration {
  int operation = 1;        // 1 upload, 0 download
  std::string file_name;    // the client's
  std::string stored_path;  // where the upload was stored; empty for a download
  std::string stored_name;  // its file name there
  int64_t size = 0;
  std::string form_type, form_name, form_version;
  std::string requester_id, requester_name, agency_id;
  std::string client_address;
  std::string started, finished;  // "dd/mm/yyyy hh:nn:ss"
  // Uploads only: the SHA-256 of the bytes (lowercase hex), the resumable upload's id (empty for
  // SendFile's), and the protocol data exactly as Protocolate answered it (variant encoding of
  // the wire protocol), which commit_files sets once the number is known.
  std::string sha256;
  std::string upload_id;
  std::vector<uint8_t> protocol_data;
};

// A registration found again instead of making a new one.
struct EarlierRegistration {
  std::string number;
  std::vector<uint8_t> protocol_data;  // as Protocolate answered it
};

// A resumable upload, from StartUpload until it is registered or expires.
struct UploadRecord {
  enum class State { kOpen, kRegistered, kExpired };
  std::string id;
  std::string file_name;
  int64_t size = 0;
  std::string sha256;
  std::string form_type, form_version, client_address;
  std::string started;  // "dd/mm/yyyy hh:nn:ss"
  int64_t held = 0;     // bytes on disk, flushed
  State state = State::kOpen;
  int64_t moved = 0;   // seconds since the epoch: when it was started, resumed or last synced
  std::string number;  // the registration it ended in
};

// The server's record of registrations and resumable uploads: SQLite for one server (the
// default), PostgreSQL for several sharing one. Protocol numbers are never reused, also across
// restarts, deletions and servers. Thread-safe. Every failure is raised as ERegistryError
// "<what>: <engine's message>.", whichever the engine; a lost database connection fails the
// calls that meet it and is made again by a later call.
class Registry {
 public:
  using CommitFiles = std::function<void(const std::string& number, const std::string& serial)>;
  using UndoFiles = std::function<void()>;
  virtual ~Registry() = default;

  // Opens `location`: "postgresql://USER[:PASSWORD]@HOST:PORT/DB" (password also from PGPASSFILE),
  // "sqlite:PATH", or empty for `default_sqlite_path`. Creates or brings the schema up to date.
  // A PostgreSQL registry keeps `connections` (at least 1) connections. Throws ERegistryError.
  static std::unique_ptr<Registry> Open(const std::string& location,
                                        const std::string& default_sqlite_path,
                                        std::string protocol_prefix, unsigned connections);

  // Records `entry` under a new protocol number and returns the number. `commit_files` runs inside
  // the transaction with the number and its serial, the ten or more digits that no other
  // registration ever gets, whatever the prefix (it moves the upload into place and sets the
  // entry's stored path and name); when it throws, nothing is recorded and the exception passes
  // on. When the commit itself fails, `undo_files` runs.
  virtual std::string Record(Registration& entry, const CommitFiles& commit_files,
                             const UndoFiles& undo_files) = 0;

  // As Record, for an upload that may have been registered already: when the resumable upload
  // `entry.upload_id` ended in a registration, or one of the same SHA-256, size and file name was
  // made at or after `dedup_since` (seconds since the epoch; 0: no such check), nothing is
  // recorded and that registration is returned. Either way the resumable upload is marked
  // registered in the same transaction. Empty when a new registration was made: its number is in
  // `number`. Two servers recording the same package at once make one registration.
  virtual std::optional<EarlierRegistration> RecordUpload(Registration& entry, int64_t dedup_since,
                                                          std::string& number,
                                                          const CommitFiles& commit_files,
                                                          const UndoFiles& undo_files) = 0;
  // The registration of the resumable upload `upload_id` (may be empty); failing that the newest
  // one of an upload of this SHA-256, size and name made at or after `since` (0: none looked for).
  virtual std::optional<EarlierRegistration> FindRegistration(const std::string& upload_id,
                                                              const std::string& sha256,
                                                              int64_t size,
                                                              const std::string& file_name,
                                                              int64_t since) = 0;

  // Resumable uploads.
  virtual void CreateUpload(const UploadRecord& upload) = 0;
  virtual std::optional<UploadRecord> FindUpload(const std::string& id) = 0;
  // `held` bytes of the upload are on disk; it moved at `now`.
  virtual void RecordHeld(const std::string& id, int64_t held, int64_t now) = 0;
  virtual void ExpireUpload(const std::string& id) = 0;
  // Open uploads that last moved before `moved_before` (every open one for INT64_MAX).
  virtual std::vector<UploadRecord> OpenUploads(int64_t moved_before) = 0;

  virtual int64_t Count() = 0;
  // Whether a committed registration stored its upload under this file name.
  virtual bool HasStoredName(const std::string& name) = 0;

  // Whether other servers may use the same registry (and so the same store) at the same time.
  virtual bool Shared() const = 0;
  // Failure reason when the database does not answer a trivial query within a few seconds.
  virtual std::optional<std::string> CheckReachable() = 0;
};

// Protocol data is kept as lowercase hex text in SQLite.
std::string HexText(const std::vector<uint8_t>& bytes);
std::vector<uint8_t> UnhexText(const std::string& text);

}  // namespace vorncom::server
