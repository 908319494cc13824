#pragma once

// One PostgreSQL connection over libpq. Values only ever travel as query parameters, never inside
// the statement text. Every failure is raised as EPostgresError with the server's SQLSTATE, so
// callers tell a unique violation or a lost connection from the rest without parsing messages.

#include <chrono>
#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/exception.h"
#include "server/postgres/result.h"

struct pg_conn;

namespace vorncom::postgres {

// SQLSTATEs callers act on.
inline constexpr std::string_view kUniqueViolation = "23505";
inline constexpr std::string_view kSerializationFailure = "40001";
inline constexpr std::string_view kDeadlockDetected = "40P01";
inline constexpr std::string_view kConnectionFailure = "08006";
inline constexpr std::string_view kCannotConnect = "08001";
inline constexpr std::string_view kInFailedTransaction = "25P02";
inline constexpr std::string_view kInvalidText = "22021";  // text that libpq cannot carry

// A failed libpq call. what() is libpq's or the server's message; sqlstate() the five-character
// code. connection_lost() tells that the connection is gone and must be Reset() before reuse.
class EPostgresError : public Exception {
 public:
  EPostgresError(std::string sqlstate, const std::string& message, bool connection_lost)
      : Exception(message), sqlstate_(std::move(sqlstate)), connection_lost_(connection_lost) {}
  const std::string& sqlstate() const { return sqlstate_; }
  bool connection_lost() const { return connection_lost_; }

 private:
  std::string sqlstate_;
  bool connection_lost_;
};

// One query parameter: NULL, text (sent in text format, so the server parses it by the column's
// type) or bytes (sent in binary format, for bytea).
struct Param {
  Param(std::nullptr_t) {}
  Param(std::string_view text) : value(text) {}
  Param(const char* text) : value(std::string(text)) {}
  Param(const std::string& text) : value(text) {}
  template <std::integral T>
  requires(!std::same_as<T, bool>) Param(T number) : value(std::to_string(number)) {}
  Param(bool truth) : value(truth ? "t" : "f") {}
  static Param Bytes(std::string_view bytes) {
    Param p(bytes);
    p.binary = true;
    return p;
  }

  std::optional<std::string> value;  // nullopt: SQL NULL
  bool binary = false;
};

// Usable from one thread at a time.
class Connection {
 public:
  // Connects to `url` (postgresql://USER[:PASSWORD]@HOST:PORT/DB[?...]); without a password in the
  // URL libpq looks in PGPASSFILE or ~/.pgpass. `connect_timeout` applies unless the URL sets
  // its own. Throws EPostgresError (08001) when the server cannot be reached or refuses.
  explicit Connection(const std::string& url,
                      std::chrono::seconds connect_timeout = std::chrono::seconds(10));
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs one statement with $1, $2... bound to `params`. Throws EPostgresError.
  Result Execute(std::string_view sql, std::span<const Param> params);
  Result Execute(std::string_view sql, std::initializer_list<Param> params = {}) {
    return Execute(sql, std::span<const Param>(params.begin(), params.size()));
  }
  // Runs fixed statements (schema changes) that take no values; several may be joined by ';'.
  void RunScript(const std::string& sql);

  // True when libpq has given the connection up (the server went away or restarted).
  bool IsLost() const;
  // Connects again with the same settings. Throws EPostgresError (08001) when that fails; the
  // connection then stays lost and Reset may be tried again.
  void Reset();

  pg_conn* handle() const { return conn_; }

 private:
  Result Checked(pg_result* raw) const;
  [[noreturn]] void Fail(const pg_result* result) const;

  pg_conn* conn_ = nullptr;
};

}  // namespace vorncom::postgres
