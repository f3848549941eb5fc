// Database: an ADO-like connection and recordset over SQLite or PostgreSQL.
//
// The component sends SQL Server texts; SqlDialect::translate adapts them
// to the engine before they run (see SqlDialect.h). What is specific to an
// engine lives behind platform/DatabaseBackend.h; everything here behaves
// the same on both.
//
// Connection strings: "Provider=SQLite;Data Source=PATH" (the default when
// no provider is named), "Provider=PostgreSQL;Host=…;Port=…;Database=…;
// User=…;Password=…" (keys without regard to letter case; other keys go to
// libpq by their libpq names), or a "postgresql://user:password@host:port/
// database" URI. A PostgreSQL process loads libpq only when it opens such a
// connection (module libquillon_pg.so). Passwords never appear in raised
// descriptions or in the log.
//
// Connections: Open takes a physical handle from a per-thread pool (one
// pool per data source); Close hands it back, rolling back a transaction
// left open. SQLite handles are opened in WAL mode with a busy timeout, so
// several processes can share one site database; PostgreSQL is a server
// that many processes and machines share. The command timeout (seconds,
// 0 = no limit) bounds how long a statement may wait for a lock or run.
//
// Durability: each statement commits on its own (unless a transaction is
// open), and a commit is atomic and survives the process, but it reaches
// the disk only at the next durable point (SQLite syncs the WAL with
// synchronous=NORMAL; PostgreSQL sessions commit with synchronous_commit
// off). MakeDurable is that point: whoever removes an input (a file, a
// mail) once it is stored calls it first. A handle that wrote also makes its
// work durable when it is closed for good (at the end of the thread or
// process).
//
// Transactions: BeginTrans/CommitTrans/RollbackTrans (or the statements
// BEGIN TRAN, COMMIT TRAN, ROLLBACK TRAN). A statement that fails inside a
// transaction undoes only its own work and the transaction goes on, on both
// engines. A commit that cannot be made raises and leaves nothing of the
// transaction behind.
//
// Statements: each handle keeps its compiled statements. Literals in a
// SELECT's conditions and in INSERT, UPDATE and DELETE texts are bound as
// parameters, so texts that differ only in such values share one compiled
// statement; the text callers see is never changed.
//
// Recordsets are client-side: Open runs the query and keeps every row in
// memory, so moving, finding and row fetches never touch the database. A
// recordset over a single-table SELECT that is opened with a lock type
// other than read-only is updatable: AddNew/field writes/Update insert or
// update the underlying row, Delete removes it. A row is identified by the
// table's primary key (else a unique index over columns that are never
// NULL, else the engine's own row address), read along with the row; after
// Update the row is read back as stored, so the key the database assigned
// and its defaults are visible in the fields. An Update whose row is gone
// (deleted, or its key changed by another connection) raises
// hr::kDbRowNotLocated.
//
// Field names: as the statement wrote them (PostgreSQL reports unquoted
// names in lower case; the layer gives back the statement's spelling, and
// upper case for columns of `*`). Fields are found without regard to case.
//
// Values: integer columns read as Int32 (Double when beyond 32 bits),
// SMALLINT as Int16, TINYINT as Byte, REAL/FLOAT/DOUBLE (and PostgreSQL's
// NUMERIC) as Double, DATETIME/DATE/TIMESTAMP as Date, everything else as
// String; SQL NULL reads as Null. Writing a Date stores the text
// "YYYY-MM-DD hh:mm:ss" (a PostgreSQL timestamp column reads it as such);
// Boolean stores 1/0.
//
// One call runs one statement. Execute and Recordset::Open refuse a text
// that holds a second statement (number hr::kDbSeveralStatements) before
// anything runs; a trailing ";", blanks and comments are no statement, and
// ";" inside literals, quoted names and comments does not count. A caller
// that means to run a script says so with ExecuteBatch.
//
// Failures raise Error with number hr::kDatabase (or the number given in
// Error.h for ADO's own conditions), source "Quillon.Database" and the
// engine's message. The SQL text that failed is written to the platform log
// (with the message) but kept out of the raised description, which reaches
// callers and their pages.
//
// Thread-safety: a Connection or Recordset belongs to one thread. Pools are
// per thread and need no locks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Object.h"
#include "platform/Variant.h"

namespace quillon {

namespace hr {
// A text with more than one statement given to a single-statement call.
// The same number as the component's InvalidParamValue (0x80040227), so the
// refusal reads alike on both sides of the platform boundary.
constexpr std::int32_t kDbSeveralStatements = static_cast<std::int32_t>(0x80040227);
// ADO's "Row cannot be located for updating": an Update found no row with
// the key it was read with.
constexpr std::int32_t kDbRowNotLocated = static_cast<std::int32_t>(0x80040E38);
}  // namespace hr

namespace ado {
enum ObjectState { adStateClosed = 0, adStateOpen = 1 };
enum CursorLocation { adUseServer = 2, adUseClient = 3 };
enum CursorType { adOpenUnspecified = -1, adOpenForwardOnly = 0, adOpenKeyset = 1, adOpenDynamic = 2, adOpenStatic = 3 };
enum LockType { adLockUnspecified = -1, adLockReadOnly = 1, adLockPessimistic = 2, adLockOptimistic = 3, adLockBatchOptimistic = 4 };
enum SearchDirection { adSearchForward = 1, adSearchBackward = -1 };
}  // namespace ado

class Recordset;
class ConnectionImpl;

class Connection : public Object {
 public:
  Connection();
  ~Connection() override;  // closes; never throws
  const ClassInfo* classInfo() const override;

  void Open(const std::string& connectionString, const std::string& user = {}, const std::string& password = {},
            long options = -1);
  void Close();  // no-op when closed
  int State() const;
  long CommandTimeout() const;
  void SetCommandTimeout(long seconds);  // may be set before Open
  const std::string& ConnectionString() const;

  // Runs one statement. For a SELECT the result is an open, read-only
  // recordset; otherwise a closed one. recordsAffected receives the number
  // of rows changed by INSERT/UPDATE/DELETE (-1 for a SELECT).
  std::shared_ptr<Recordset> Execute(const std::string& sql, long* recordsAffected = nullptr, long options = -1);
  // Runs every statement of a script in order (each translated like
  // Execute's) and returns the number of rows they changed. Rows of queries
  // are read and dropped. The first failing statement stops the script;
  // those before it have run (wrap the script in a transaction to undo them).
  long ExecuteBatch(const std::string& script);

  // Puts every transaction committed so far on this connection's database
  // (by any connection or process) on disk, with one sync. Raises Error
  // when the connection is closed, a transaction is open on it, or the
  // sync fails.
  void MakeDurable();

  // Transactions on this connection (see above). CommitTrans raises when
  // the transaction cannot be committed; nothing of it is kept then.
  void BeginTrans();
  void CommitTrans();
  void RollbackTrans();  // no-op without a transaction
  bool InTransaction() const;

  // True when the connection's database is PostgreSQL.
  bool IsPostgreSQL() const;

  // Closes this thread's idle pooled handles (a thread that is done with a
  // database, or tests that remove one).
  static void ReleaseIdleHandles();

  // Raises (hr::kDatabase) unless every statement of `sql` only reads
  // tables: one that would write, change the schema, attach a database,
  // set a pragma or open a transaction is refused before anything runs.
  void RequireReadOnly(const std::string& sql);

  // The implementation behind the handle; used by Recordset.
  ConnectionImpl* impl() const { return impl_.get(); }

 private:
  std::unique_ptr<ConnectionImpl> impl_;
};

class Field {
 public:
  const std::string& Name() const { return name_; }
  const Variant& Value() const;
  void SetValue(const Variant& v);    // updatable recordsets only
  // Writes text in pieces: the first chunk after the row's edit began
  // replaces the value, later chunks are appended (as ADO does).
  void AppendChunk(const std::string& chunk);
  long ActualSize() const;

 private:
  friend class Recordset;
  friend class RecordsetImpl;
  Field(Recordset* owner, std::string name, int index) : owner_(owner), name_(std::move(name)), index_(index) {}
  Recordset* owner_;
  std::string name_;
  int index_;
};

class RecordsetImpl;

class Recordset : public Object {
 public:
  Recordset();
  ~Recordset() override;  // never throws
  const ClassInfo* classInfo() const override;

  void SetCursorLocation(int location);
  int CursorLocation() const;
  int CursorType() const;
  int LockType() const;

  // Runs `sql` on `connection` and loads every row. cursorType/lockType as
  // in ADO; a lock type other than read-only makes a single-table SELECT
  // updatable.
  void Open(const std::string& sql, const std::shared_ptr<Connection>& connection,
            int cursorType = ado::adOpenForwardOnly, int lockType = ado::adLockReadOnly, long options = -1);
  void Close();
  int State() const;

  // Detaches from the connection (ActiveConnection = Nothing): rows stay
  // readable, the recordset becomes read-only.
  void SetActiveConnectionNothing();
  bool IsConnected() const;

  bool EOF_() const;
  bool BOF_() const;
  void MoveFirst();
  void MoveNext();
  void MovePrevious();
  void MoveLast();
  long RecordCount() const;
  long AbsolutePosition() const;  // 1-based; -1 when at BOF/EOF

  int FieldCount() const;
  Field& Fields(const std::string& name);  // case-insensitive; raises hr::kDbNoField
  Field& Fields(int index);                // 0-based
  // Shorthand for Fields(name).Value().
  Variant operator[](const std::string& name) { return Fields(name).Value(); }

  void AddNew();
  void Update();
  void CancelUpdate();
  void Delete();  // deletes the current row

  // GetRows: a two-dimensional array (field index, row index), from the
  // current row to the end (or `rows` rows); moves to EOF.
  Variant GetRows(long rows = -1);
  // Find "FIELD = value", "FIELD='text'", "FIELD LIKE 'a*'" (and <, >, <=, >=, <>)
  // from the current row (skipping `skip` rows) in the direction given;
  // leaves the cursor at the match or at EOF/BOF.
  void Find(const std::string& criteria, long skip = 0, int direction = ado::adSearchForward);

  RecordsetImpl* impl() const { return impl_.get(); }

 private:
  friend class Field;
  std::unique_ptr<RecordsetImpl> impl_;
  std::vector<std::unique_ptr<Field>> fields_;
  friend class RecordsetImpl;
};

}  // namespace quillon
