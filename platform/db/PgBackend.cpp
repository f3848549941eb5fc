// libquillon_pg.so: the PostgreSQL engine behind platform/Database.h, with
// libpq (see DatabaseBackend.h). Only a process that opens a PostgreSQL
// database loads this module and libpq.
//
// Sessions: every physical connection sets DateStyle ISO (dates read as
// "YYYY-MM-DD hh:mm:ss"), standard_conforming_strings on (a backslash in a
// literal is an ordinary character, as the component's literals assume),
// the time zone of this machine (GETDATE() is the local clock) and, when
// the durable point can be made, synchronous_commit off: a commit returns
// before its WAL record reaches the disk, and makeDurable() flushes the WAL
// with one small transaction that commits synchronously. A server crash can
// lose commits since the last durable point, never the database's
// consistency.
//
// Statements are prepared once per connection (named statements) with the
// result's columns described at preparation. Literals turned into
// parameters keep the type PostgreSQL gives the literal (integer, bigint,
// numeric, or unknown for text, which takes its type from where it stands);
// other values are sent as text of unknown type, so the column they are
// compared with or stored in decides their type.
//
// Inside a transaction every statement runs under a savepoint, so a failing
// statement is undone alone and the transaction goes on, as with SQLite and
// SQL Server; PostgreSQL would otherwise refuse every later statement until
// the rollback.
#include <libpq-fe.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include "platform/DatabaseBackend.h"
#include "platform/Error.h"
#include "platform/SqlDialect.h"

namespace quillon::db {

namespace {

// Type oids of PostgreSQL's catalog (pg_type.dat); stable across versions.
constexpr Oid kBool = 16, kBytea = 17, kInt8 = 20, kInt2 = 21, kInt4 = 23, kOid = 26, kFloat4 = 700,
              kFloat8 = 701, kDate = 1082, kTimestamp = 1114, kTimestampTz = 1184, kNumeric = 1700;

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowerText(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

std::string firstWord(const std::string& text) {
  for (const SqlToken& t : SqlDialect::tokenize(text))
    if (t.significant()) return t.kind == SqlToken::Word ? lowerText(t.text) : std::string();
  return {};
}

ValueKind kindOfOid(Oid type) {
  switch (type) {
    case kInt2: return ValueKind::Int16;
    case kInt4:
    case kInt8:
    case kOid: return ValueKind::Int32;
    case kFloat4:
    case kFloat8:
    case kNumeric: return ValueKind::Double;
    case kDate:
    case kTimestamp:
    case kTimestampTz: return ValueKind::Date;
    default: return ValueKind::Storage;
  }
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A value of the text result format.
Variant readValue(const char* p, int length, Oid type, ValueKind kind) {
  std::string text(p, static_cast<std::size_t>(length));
  switch (type) {
    case kBool: return Variant(text == "t");
    case kBytea: {
      if (text.size() < 2 || text[0] != '\\' || text[1] != 'x') return Variant(std::move(text));
      std::string bytes;
      bytes.reserve((text.size() - 2) / 2);
      for (std::size_t i = 2; i + 1 < text.size(); i += 2)
        bytes += static_cast<char>(hexValue(text[i]) * 16 + hexValue(text[i + 1]));
      return Variant(std::move(bytes));
    }
    default: break;
  }
  switch (kind) {
    case ValueKind::Int32:
    case ValueKind::Int16:
    case ValueKind::Byte: {
      char* end = nullptr;
      long long v = std::strtoll(text.c_str(), &end, 10);
      if (end != text.c_str() + text.size() || text.empty()) return Variant(std::move(text));
      if (kind == ValueKind::Int16 && v >= INT16_MIN && v <= INT16_MAX) return Variant(static_cast<std::int16_t>(v));
      if (kind == ValueKind::Byte && v >= 0 && v <= 255) return Variant(static_cast<std::uint8_t>(v));
      return IntegerVariant(v);
    }
    case ValueKind::Double: return Variant(std::strtod(text.c_str(), nullptr));
    case ValueKind::Date: {
      // Seconds are the finest unit a date holds; a fraction is dropped.
      std::string whole = text.size() > 19 && text[19] == '.' ? text.substr(0, 19) : text;
      double d;
      if (parseOleDate(whole, d)) return Variant::date(d);
      return Variant(std::move(text));
    }
    default: return Variant(std::move(text));
  }
}

// The statements of a script, split at ";" outside literals, quoted names,
// comments (PostgreSQL's nest) and dollar-quoted bodies.
std::vector<std::string> splitStatements(const std::string& s) {
  std::vector<std::string> out;
  std::size_t start = 0, i = 0;
  auto isWordChar = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           static_cast<unsigned char>(c) >= 0x80;
  };
  while (i < s.size()) {
    char c = s[i];
    if (c == '\'' || c == '"') {
      for (++i; i < s.size(); ++i) {
        if (s[i] != c) continue;
        if (i + 1 < s.size() && s[i + 1] == c) {
          ++i;
          continue;
        }
        break;
      }
      ++i;
    } else if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
      i = s.find('\n', i);
      if (i == std::string::npos) i = s.size();
    } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      int depth = 0;
      while (i < s.size()) {
        if (s.compare(i, 2, "/*") == 0) {
          ++depth;
          i += 2;
        } else if (s.compare(i, 2, "*/") == 0) {
          i += 2;
          if (--depth == 0) break;
        } else {
          ++i;
        }
      }
    } else if (c == '$' && (i == 0 || !isWordChar(s[i - 1]))) {
      std::size_t j = i + 1;
      while (j < s.size() && isWordChar(s[j]) && !(s[j] >= '0' && s[j] <= '9' && j == i + 1)) ++j;
      if (j < s.size() && s[j] == '$') {
        std::string tag = s.substr(i, j - i + 1);
        std::size_t close = s.find(tag, j + 1);
        i = close == std::string::npos ? s.size() : close + tag.size();
      } else {
        ++i;
      }
    } else if (c == ';') {
      out.push_back(s.substr(start, i - start));
      start = ++i;
    } else {
      ++i;
    }
  }
  out.push_back(s.substr(start));
  // Pieces of blanks and comments only are no statements.
  std::vector<std::string> statements;
  for (std::string& piece : out) {
    bool any = false;
    for (const SqlToken& t : SqlDialect::tokenize(piece)) any = any || t.significant();
    if (any) statements.push_back(std::move(piece));
  }
  return statements;
}

void ignoreNotice(void*, const char*) {}

// This machine's time zone by name (TZ, else the link /etc/localtime), so
// that the server's LOCALTIMESTAMP is the local clock; empty when unknown.
std::string localZoneName() {
  std::string zone;
  if (const char* tz = std::getenv("TZ"); tz && *tz && *tz != ':') {
    zone = tz;
  } else {
    char target[512];
    ssize_t n = ::readlink("/etc/localtime", target, sizeof target - 1);
    if (n > 0) {
      std::string path(target, static_cast<std::size_t>(n));
      auto at = path.find("zoneinfo/");
      if (at != std::string::npos) zone = path.substr(at + 9);
    }
  }
  for (char c : zone)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '_' ||
          c == '+' || c == '-'))
      return {};
  return zone;
}

// A result that frees itself.
struct Result {
  PGresult* r = nullptr;
  Result() = default;
  explicit Result(PGresult* p) : r(p) {}
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;
  Result(Result&& o) noexcept : r(o.r) { o.r = nullptr; }
  Result& operator=(Result&& o) noexcept {
    if (this != &o) {
      PQclear(r);
      r = o.r;
      o.r = nullptr;
    }
    return *this;
  }
  ~Result() { PQclear(r); }
  ExecStatusType status() const { return r ? PQresultStatus(r) : PGRES_FATAL_ERROR; }
  bool ok() const { return status() == PGRES_COMMAND_OK || status() == PGRES_TUPLES_OK; }
  std::string sqlState() const {
    const char* s = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
    return s ? s : "";
  }
};

class PgHandle;

class PgStatement : public Statement {
 public:
  PgStatement(PgHandle& h, std::string text) : h_(h), text_(std::move(text)) {}
  ~PgStatement() override;
  long run(const Params& params, std::vector<Row>* rows) override;
  std::shared_ptr<const Shape> shape() override { return shape_; }

 private:
  friend class PgHandle;
  PgHandle& h_;
  std::string text_;
  std::string name_;              // the prepared statement's name on the server
  std::vector<Oid> paramTypes_;   // as prepared
  std::vector<Oid> columnTypes_;  // of the result
  std::shared_ptr<const Shape> shape_;
};

class PgHandle : public Handle {
 public:
  explicit PgHandle(const ConnectionSettings& settings) : description_(settings.description) {
    std::vector<const char*> keys, values;
    bool named = false;
    for (const auto& [k, v] : settings.pgParams) {
      keys.push_back(k.c_str());
      values.push_back(v.c_str());
      if (k == "password" && !v.empty()) passwords_.push_back(v);
      if (k == "application_name") named = true;
      if (k == "dbname") collectUriPassword(v);
    }
    keys.push_back("client_encoding");
    values.push_back("UTF8");
    if (!named) {
      keys.push_back("fallback_application_name");
      values.push_back("quillon");
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);
    conn_ = PQconnectdbParams(keys.data(), values.data(), 1);
    if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
      std::string why = conn_ ? scrub(PQerrorMessage(conn_)) : "out of memory";
      PQfinish(conn_);
      conn_ = nullptr;
      Raise(hr::kDatabase, "Cannot connect to the PostgreSQL " + description_ + ": " + trimEnd(why));
    }
    PQsetNoticeProcessor(conn_, ignoreNotice, nullptr);
    // The durable point needs a statement that writes the WAL and commits
    // synchronously; without the right to run it, every commit is synchronous.
    Result r(PQexec(conn_,
                    "SET DateStyle = 'ISO'; SET standard_conforming_strings = on; "
                    "SELECT has_function_privilege('pg_logical_emit_message(boolean,text,text)', 'EXECUTE')"));
    if (r.status() != PGRES_TUPLES_OK) {
      std::string why = message(r);
      PQfinish(conn_);
      conn_ = nullptr;
      Raise(hr::kDatabase, "Cannot prepare the session on the PostgreSQL " + description_ + ": " + why);
    }
    durablePoint_ = PQntuples(r.r) == 1 && std::strcmp(PQgetvalue(r.r, 0, 0), "t") == 0;
    if (durablePoint_) simple("SET synchronous_commit = off");
    std::string zone = localZoneName();
    if (!zone.empty()) Result(PQexec(conn_, ("SET TimeZone = '" + zone + "'").c_str()));  // an unknown name keeps the server's
  }
  PgHandle(const PgHandle&) = delete;
  PgHandle& operator=(const PgHandle&) = delete;
  ~PgHandle() override {
    if (conn_ && usable()) {
      try {
        if (inTransaction()) simple("ROLLBACK");
        if (wrote_) makeDurable();
      } catch (...) {
        // Closing must not fail; each commit is complete either way.
      }
    }
    PQfinish(conn_);
  }

  SqlTarget target() const override { return SqlTarget::PostgreSQL; }
  std::string placeholder(int n) const override { return "$" + std::to_string(n); }
  std::string quoteName(const std::string& name) const override {
    std::string out = "\"";
    for (char c : name) {
      if (c == '"') out += '"';
      out += lower(c);
    }
    return out + '"';
  }
  bool foldsNames() const override { return true; }

  Prepared prepare(const std::string& text, const Params& sample) override {
    Prepared p;
    // One statement only: PostgreSQL would refuse a second one in a
    // prepared statement too, but the layer above wants to know why.
    std::vector<SqlToken> tokens = SqlDialect::tokenize(text);
    std::size_t end = text.size();
    bool any = false;
    for (const SqlToken& t : tokens) {
      if (!t.significant()) continue;
      if (end != text.size() && !t.isPunct(';')) {
        p.several = true;
        return p;
      }
      if (t.isPunct(';')) {
        if (end == text.size()) end = t.pos;
      } else {
        any = true;
      }
    }
    if (!any) {
      p.empty = true;
      return p;
    }
    auto s = std::make_unique<PgStatement>(*this, text.substr(0, end));
    prepareOnServer(*s, typesFor(sample, nullptr));
    p.statement = std::move(s);
    return p;
  }

  long runScript(const std::string& text) override {
    long affected = 0;
    for (const std::string& statement : splitStatements(text)) {
      Result r = guarded([&] { return Result(PQexec(conn_, statement.c_str())); });
      affected += changedRows(r);
      noteCommand(r);
      if (asksToCommit(statement)) rolledBackOnCommit(r);
    }
    return affected;
  }

  void setTimeout(long seconds) override {
    long ms = seconds <= 0 ? 0 : (seconds > INT_MAX / 1000 ? INT_MAX : seconds * 1000);
    if (ms == timeoutMs_) return;
    simple("SET statement_timeout = " + std::to_string(ms));
    timeoutMs_ = ms;
  }

  void begin() override { simple("BEGIN"); }
  void commit() override {
    if (PQtransactionStatus(conn_) == PQTRANS_INERROR) {
      simple("ROLLBACK");
      Raise(hr::kDatabase, "The transaction was rolled back: a statement in it failed.");
    }
    Result r(PQexec(conn_, "COMMIT"));
    if (!r.ok()) {
      std::string why = message(r);
      if (inTransaction()) Result(PQexec(conn_, "ROLLBACK"));
      Raise(hr::kDatabase, "The transaction could not be committed and was rolled back: " + why);
    }
    rolledBackOnCommit(r);
  }
  void rollback() override {
    if (inTransaction()) simple("ROLLBACK");
  }
  bool inTransaction() const override {
    PGTransactionStatusType s = PQtransactionStatus(conn_);
    return s == PQTRANS_INTRANS || s == PQTRANS_INERROR || s == PQTRANS_ACTIVE;
  }

  // A transaction that writes a WAL record and commits synchronously: its
  // commit waits until the WAL up to its record is on disk, and with it
  // every earlier commit of any session.
  void makeDurable() override {
    if (inTransaction())
      Raise(hr::kDatabase, "A transaction is still open: commit it before making the database durable.");
    if (!durablePoint_) {
      wrote_ = false;
      return;
    }
    Result r(PQexec(conn_,
                    "BEGIN; SET LOCAL synchronous_commit = on; "
                    "SELECT pg_logical_emit_message(true, 'quillon', 'durable point'); COMMIT"));
    if (!r.ok()) {
      std::string why = message(r);
      if (inTransaction()) Result(PQexec(conn_, "ROLLBACK"));
      Raise(hr::kDatabase, "The PostgreSQL " + description_ + " could not make its commits durable: " + why);
    }
    wrote_ = false;
  }

  void requireReadOnly(const std::string& text) override {
    // Only a query: it starts as one, changes no data in a WITH part,
    // creates no table (SELECT … INTO) and locks no rows (FOR UPDATE/SHARE).
    // The run itself then happens in a read-only transaction, which also
    // refuses functions that would write.
    const SqlToken* first = nullptr;
    const SqlToken* previous = nullptr;
    bool ended = false;
    for (const SqlToken& t : SqlDialect::tokenize(text)) {
      if (!t.significant()) continue;
      if (ended && !t.isPunct(';')) refuseWriting();
      if (t.isPunct(';')) ended = true;
      if (!first) {
        first = &t;
        if (!(t.isWord("SELECT") || t.isWord("WITH") || t.isWord("VALUES") || t.isWord("TABLE") || t.isPunct('(')))
          refuseWriting();
      }
      if (t.isWord("INSERT") || t.isWord("UPDATE") || t.isWord("DELETE") || t.isWord("MERGE") || t.isWord("INTO") ||
          t.isWord("TRUNCATE") || t.isWord("COPY"))
        refuseWriting();
      if (previous && previous->isWord("FOR") && (t.isWord("SHARE") || t.isWord("KEY") || t.isWord("NO")))
        refuseWriting();
      previous = &t;
    }
    readOnlyText_ = text;
    std::size_t cut = text.size();
    for (const SqlToken& t : SqlDialect::tokenize(text))
      if (t.isPunct(';')) {
        cut = t.pos;
        break;
      }
    readOnlyText_ = text.substr(0, cut);
  }

  std::optional<TableInfo> describeTable(const std::string& written) override {
    auto cached = tables_.find(written);
    if (cached != tables_.end()) return cached->second;
    std::optional<TableInfo> info;
    Result r = catalog("SELECT c.oid, c.relname, c.relkind FROM pg_class c WHERE c.oid = to_regclass($1)", {written});
    if (PQntuples(r.r) == 1) {
      std::string kind = PQgetvalue(r.r, 0, 2);
      if (kind == "r" || kind == "p") {
        info.emplace();
        info->name = PQgetvalue(r.r, 0, 1);
        std::string oid = PQgetvalue(r.r, 0, 0);
        Result keys = catalog(
            "SELECT i.indexrelid, a.attname, a.attnotnull FROM pg_index i "
            "CROSS JOIN LATERAL unnest(i.indkey::int2[]) WITH ORDINALITY AS k(attnum, n) "
            "JOIN pg_attribute a ON a.attrelid = i.indrelid AND a.attnum = k.attnum "
            "WHERE i.indrelid = $1::oid AND i.indisunique AND i.indpred IS NULL AND i.indexprs IS NULL "
            "ORDER BY i.indisprimary DESC, i.indexrelid, k.n",
            {oid});
        // The first index (the primary key first) whose columns are never NULL.
        std::string index;
        bool good = false;
        std::vector<std::string> columns;
        auto take = [&] {
          if (!index.empty() && good && info->key.empty())
            for (const std::string& c : columns) info->key.push_back(quoteName(c));
        };
        for (int row = 0; row < PQntuples(keys.r); ++row) {
          std::string id = PQgetvalue(keys.r, row, 0);
          if (id != index) {
            take();
            index = id;
            good = true;
            columns.clear();
          }
          columns.push_back(PQgetvalue(keys.r, row, 1));
          good = good && std::strcmp(PQgetvalue(keys.r, row, 2), "t") == 0;
        }
        take();
        if (info->key.empty()) {
          info->key.push_back("ctid");
          info->physicalKey = true;
        }
      }
    }
    tables_[written] = info;
    return info;
  }

  bool usable() const override { return conn_ && PQstatus(conn_) == CONNECTION_OK; }

  // --- used by PgStatement -------------------------------------------------

  long run(PgStatement& s, const Params& params, std::vector<Row>* rows) {
    std::vector<Oid> wanted = typesFor(params, &s.paramTypes_);
    if (wanted != s.paramTypes_) {  // a literal outgrew the type it was prepared with
      deallocate(s.name_);
      prepareOnServer(s, wanted);
    }
    bool readOnly = !readOnlyText_.empty() && readOnlyText_ == s.text_;
    readOnlyText_.clear();
    readOnly = readOnly && !inTransaction();
    if (readOnly) simple("BEGIN READ ONLY");
    try {
      long changed = execute(s, params, rows);
      if (readOnly) commit();
      return changed;
    } catch (...) {
      if (readOnly && inTransaction()) Result(PQexec(conn_, "ROLLBACK"));
      throw;
    }
  }

  void forget(const std::string& name) {
    if (!name.empty()) deallocate(name);
  }

 private:
  [[noreturn]] static void refuseWriting() { Raise(hr::kDatabase, "Only a query that reads is allowed here."); }

  static std::string trimEnd(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
  }

  // A password given in a URI ("postgresql://user:secret@host/db").
  void collectUriPassword(const std::string& dbname) {
    auto scheme = dbname.find("://");
    if (scheme == std::string::npos) return;
    auto at = dbname.find('@', scheme + 3);
    auto slash = dbname.find('/', scheme + 3);
    if (at == std::string::npos || (slash != std::string::npos && slash < at)) return;
    std::string userinfo = dbname.substr(scheme + 3, at - scheme - 3);
    auto colon = userinfo.find(':');
    if (colon == std::string::npos || colon + 1 == userinfo.size()) return;
    std::string encoded = userinfo.substr(colon + 1);
    passwords_.push_back(encoded);
    std::string decoded;
    for (std::size_t i = 0; i < encoded.size(); ++i) {
      if (encoded[i] == '%' && i + 2 < encoded.size() && hexValue(encoded[i + 1]) >= 0 && hexValue(encoded[i + 2]) >= 0) {
        decoded += static_cast<char>(hexValue(encoded[i + 1]) * 16 + hexValue(encoded[i + 2]));
        i += 2;
      } else {
        decoded += encoded[i];
      }
    }
    if (decoded != encoded) passwords_.push_back(decoded);
  }

  // A message with every password of this connection masked.
  std::string scrub(std::string text) const {
    for (const std::string& p : passwords_) {
      if (p.empty()) continue;
      for (std::size_t at = text.find(p); at != std::string::npos; at = text.find(p, at + 8))
        text.replace(at, p.size(), "********");
    }
    return text;
  }

  std::string message(const Result& r) const {
    const char* primary = r.r ? PQresultErrorField(r.r, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    std::string text = primary ? primary : trimEnd(PQerrorMessage(conn_));
    if (r.sqlState() == "57014") text = "Query timeout expired";
    return scrub(text.empty() ? "unknown failure" : text);
  }

  void simple(const std::string& sql) {
    Result r(PQexec(conn_, sql.c_str()));
    if (!r.ok()) Raise(hr::kDatabase, message(r));
  }

  // Runs `op` (which returns a Result) as one statement: inside a
  // transaction under a savepoint, so that its failure undoes only its own
  // work. Raises with PostgreSQL's message on failure.
  template <class Op>
  Result guarded(Op op) {
    bool savepoint = PQtransactionStatus(conn_) == PQTRANS_INTRANS;
    if (savepoint) simple("SAVEPOINT quillon_statement");
    Result r = op();
    if (!r.ok() && r.status() != PGRES_EMPTY_QUERY) {
      std::string why = message(r);
      std::string state = r.sqlState();
      if (savepoint && PQtransactionStatus(conn_) == PQTRANS_INERROR)
        Result(PQexec(conn_, "ROLLBACK TO SAVEPOINT quillon_statement; RELEASE SAVEPOINT quillon_statement"));
      lastState_ = state;
      Raise(hr::kDatabase, why);
    }
    // The statement may have ended the transaction (COMMIT, ROLLBACK): the
    // savepoint went with it.
    if (savepoint && PQtransactionStatus(conn_) == PQTRANS_INTRANS) simple("RELEASE SAVEPOINT quillon_statement");
    return r;
  }

  // Catalog queries of this layer's own, with text parameters.
  Result catalog(const char* sql, const std::vector<std::string>& args) {
    std::vector<const char*> values;
    for (const std::string& a : args) values.push_back(a.c_str());
    return guarded([&] {
      return Result(PQexecParams(conn_, sql, static_cast<int>(values.size()), nullptr, values.data(), nullptr, nullptr, 0));
    });
  }

  // The types to prepare for: a literal as PostgreSQL types it, anything
  // else unknown (its place decides). An integer keeps the wider type it
  // was prepared with.
  static std::vector<Oid> typesFor(const Params& params, const std::vector<Oid>* prepared) {
    std::vector<Oid> types;
    types.reserve(params.size());
    for (std::size_t i = 0; i < params.size(); ++i) {
      const Param& p = params[i];
      Oid t = 0;
      if (p.literal && p.kind == Param::Integer) {
        bool wide = p.integer < INT32_MIN || p.integer > INT32_MAX;
        t = wide || (prepared && i < prepared->size() && (*prepared)[i] == kInt8) ? kInt8 : kInt4;
      } else if (p.literal && p.kind == Param::Real) {
        t = kNumeric;
      }
      types.push_back(t);
    }
    if (prepared && types.size() > prepared->size()) types.resize(prepared->size());
    return types;
  }

  void prepareOnServer(PgStatement& s, const std::vector<Oid>& types) {
    flushDeallocations();
    std::string name = "quillon_" + std::to_string(++statementCounter_);
    guarded([&] {
      return Result(PQprepare(conn_, name.c_str(), s.text_.c_str(), static_cast<int>(types.size()),
                              types.empty() ? nullptr : types.data()));
    });
    s.name_ = name;
    Result d = guarded([&] { return Result(PQdescribePrepared(conn_, name.c_str())); });
    s.paramTypes_ = types;
    if (s.paramTypes_.size() < static_cast<std::size_t>(PQnparams(d.r)))
      s.paramTypes_.resize(static_cast<std::size_t>(PQnparams(d.r)), 0);
    describe(s, d.r);
  }

  // The result's columns: names, kinds and, for columns read straight from
  // a table, the table and column (tinyint, a domain over smallint in the
  // site schema, reads as Byte as with SQLite).
  void describe(PgStatement& s, PGresult* d) {
    auto shape = std::make_shared<Shape>();
    s.columnTypes_.clear();
    int n = PQnfields(d);
    for (int i = 0; i < n; ++i) {
      Column col;
      col.name = PQfname(d, i);
      Oid type = PQftype(d, i);
      col.kind = kindOfOid(type);
      Oid table = PQftable(d, i);
      int attnum = PQftablecol(d, i);
      if (table != InvalidOid && attnum > 0) {
        if (const TableColumns* cols = columnsOf(table, attnum)) {
          auto it = cols->columns.find(attnum);
          if (it != cols->columns.end()) {
            col.table = cols->name;
            col.origin = it->second.first;
            if (it->second.second == "tinyint") col.kind = ValueKind::Byte;
          }
        }
      }
      s.columnTypes_.push_back(type);
      shape->push_back(std::move(col));
    }
    s.shape_ = std::move(shape);
  }

  struct TableColumns {
    std::string name;
    std::map<int, std::pair<std::string, std::string>> columns;  // attnum -> (name, type name)
  };

  const TableColumns* columnsOf(Oid table, int attnum) {
    auto it = tableColumns_.find(table);
    if (it == tableColumns_.end() || !it->second.columns.count(attnum)) {
      Result r = catalog(
          "SELECT c.relname, a.attnum, a.attname, t.typname FROM pg_class c "
          "JOIN pg_attribute a ON a.attrelid = c.oid JOIN pg_type t ON t.oid = a.atttypid "
          "WHERE c.oid = $1::oid AND a.attnum > 0 AND NOT a.attisdropped",
          {std::to_string(table)});
      TableColumns cols;
      for (int row = 0; row < PQntuples(r.r); ++row) {
        cols.name = PQgetvalue(r.r, row, 0);
        cols.columns[std::atoi(PQgetvalue(r.r, row, 1))] = {PQgetvalue(r.r, row, 2), PQgetvalue(r.r, row, 3)};
      }
      if (tableColumns_.size() > 256) tableColumns_.clear();
      it = tableColumns_.insert_or_assign(table, std::move(cols)).first;
    }
    return &it->second;
  }

  long execute(PgStatement& s, const Params& params, std::vector<Row>* rows) {
    std::size_t n = s.paramTypes_.size();
    std::vector<std::string> texts(n);
    std::vector<const char*> values(n, nullptr);
    std::vector<int> lengths(n, 0), formats(n, 0);
    for (std::size_t i = 0; i < n && i < params.size(); ++i) {
      const Param& p = params[i];
      switch (p.kind) {
        case Param::Null: continue;
        case Param::Integer: texts[i] = std::to_string(p.integer); break;
        case Param::Real: {
          if (!p.text.empty()) {
            texts[i] = p.text;
          } else {
            char buffer[40];
            std::snprintf(buffer, sizeof buffer, "%.17g", p.real);
            texts[i] = buffer;
          }
          break;
        }
        case Param::Text: texts[i] = p.text; break;
        case Param::Bytes:
          texts[i] = p.text;
          formats[i] = 1;
          break;
      }
      values[i] = texts[i].data();
      lengths[i] = static_cast<int>(texts[i].size());
    }
    Result r;
    for (int attempt = 0;; ++attempt) {
      try {
        r = guarded([&] {
          return Result(PQexecPrepared(conn_, s.name_.c_str(), static_cast<int>(n), values.data(), lengths.data(),
                                       formats.data(), 0));
        });
        break;
      } catch (const Error&) {
        // A cached statement whose result changed with the schema
        // ("cached plan must not change result type") is prepared again.
        if (attempt > 0 || lastState_ != "0A000" || !usable()) throw;
        deallocate(s.name_);
        std::vector<Oid> types = s.paramTypes_;
        prepareOnServer(s, types);
      }
    }
    noteCommand(r);
    if (asksToCommit(s.text_)) rolledBackOnCommit(r);
    if (rows && r.status() == PGRES_TUPLES_OK) {
      const Shape& shape = *s.shape_;
      int count = PQntuples(r.r), fields = PQnfields(r.r);
      rows->reserve(rows->size() + static_cast<std::size_t>(count));
      for (int row = 0; row < count; ++row) {
        Row values;
        values.reserve(static_cast<std::size_t>(fields));
        for (int f = 0; f < fields; ++f) {
          if (PQgetisnull(r.r, row, f)) {
            values.push_back(Variant::null());
            continue;
          }
          ValueKind kind = static_cast<std::size_t>(f) < shape.size() ? shape[static_cast<std::size_t>(f)].kind
                                                                     : kindOfOid(PQftype(r.r, f));
          values.push_back(readValue(PQgetvalue(r.r, row, f), PQgetlength(r.r, row, f), PQftype(r.r, f), kind));
        }
        rows->push_back(std::move(values));
      }
    }
    return changedRows(r);
  }

  static long changedRows(const Result& r) {
    const char* status = PQcmdStatus(r.r);
    if (!status) return 0;
    std::string tag = status;
    if (tag.rfind("INSERT", 0) != 0 && tag.rfind("UPDATE", 0) != 0 && tag.rfind("DELETE", 0) != 0 &&
        tag.rfind("MERGE", 0) != 0)
      return 0;
    return std::atol(PQcmdTuples(r.r));
  }

  // Whether the session wrote anything its close should make durable.
  void noteCommand(const Result& r) {
    const char* status = PQcmdStatus(r.r);
    std::string tag = status ? status : "";
    static const std::set<std::string> reading = {"SELECT", "BEGIN", "SET", "SHOW", "ROLLBACK", "SAVEPOINT",
                                                  "RELEASE", "DEALLOCATE", "START", "RESET", "DISCARD", ""};
    std::string word = tag.substr(0, tag.find(' '));
    if (!reading.count(word)) wrote_ = true;
  }

  static bool asksToCommit(const std::string& text) {
    std::string word = firstWord(text);
    return word == "commit" || word == "end";
  }

  // A COMMIT of a transaction in which a statement failed ends it with
  // ROLLBACK and reports success; the caller must hear that nothing was
  // kept.
  static void rolledBackOnCommit(const Result& r) {
    const char* status = PQcmdStatus(r.r);
    if (status && std::strcmp(status, "ROLLBACK") == 0)
      Raise(hr::kDatabase, "The transaction was rolled back: a statement in it failed.");
  }

  void deallocate(const std::string& name) {
    if (name.empty()) return;
    pendingDeallocations_.push_back(name);
    if (PQtransactionStatus(conn_) == PQTRANS_IDLE) flushDeallocations();
  }

  // Statements dropped from the cache are deallocated at the next point
  // where nothing can fail because of it (outside a transaction).
  void flushDeallocations() {
    if (pendingDeallocations_.empty() || !usable() || PQtransactionStatus(conn_) != PQTRANS_IDLE) return;
    std::string sql;
    for (const std::string& name : pendingDeallocations_) sql += "DEALLOCATE " + name + ";";
    pendingDeallocations_.clear();
    Result(PQexec(conn_, sql.c_str()));
  }

  PGconn* conn_ = nullptr;
  std::string description_;
  std::vector<std::string> passwords_;
  bool durablePoint_ = false;
  bool wrote_ = false;
  long timeoutMs_ = -1;
  unsigned long statementCounter_ = 0;
  std::string lastState_;
  std::string readOnlyText_;
  std::vector<std::string> pendingDeallocations_;
  std::map<std::string, std::optional<TableInfo>> tables_;
  std::map<Oid, TableColumns> tableColumns_;
};

PgStatement::~PgStatement() { h_.forget(name_); }

long PgStatement::run(const Params& params, std::vector<Row>* rows) { return h_.run(*this, params, rows); }

}  // namespace

}  // namespace quillon::db

extern "C" __attribute__((visibility("default"))) quillon::db::Handle* quillon_pg_open(
    const quillon::db::ConnectionSettings& settings) {
  return new quillon::db::PgHandle(settings);
}
