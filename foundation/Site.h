// Site: the installer that creates a complete site directory.
//
// A site holds both configuration files, its database with the schema and
// the label texts, the working folders with the COLLABORATIONPARAMETER rows
// that point at them, and the log. The database is the SQLite file
// "quillon.db" in the site folder, or a PostgreSQL database the operator
// created for the site (SiteOptions::database); the folders, the directory
// of users (directory.db) and the log stay in the site folder either way.
// The component never creates tables; only this installer does.
#pragma once

#include <string>

namespace quillon {

struct SiteOptions {
  bool sampleData = false;  // demo document types, documents and style sheets
  // A PostgreSQL database for the site ("postgresql://user:password@host:
  // port/database" or "Provider=PostgreSQL;Host=…;Database=…;User=…;
  // Password=…"): it must exist, belong to the site's user and hold no
  // tables yet. Empty: the SQLite file quillon.db in the site folder.
  std::string database;
};

class Site {
 public:
  // Creates the site in `dir` (created when missing; it must not hold a
  // site already). Raises Error with a clear text on any failure.
  static void Create(const std::string& dir, const SiteOptions& options = {});
  // The folder with schema.sql, schema.postgresql.sql, labels/ and sample/: the environment
  // variable QUILLON_DATA, else the data folder of the source tree.
  static std::string DataDir();
  static std::string DatabasePath(const std::string& dir) { return dir + "/quillon.db"; }
  static std::string ConnectionString(const std::string& dir) { return "Provider=SQLite;Data Source=" + DatabasePath(dir); }
};

}  // namespace quillon
