// Connection strings of platform/Database.h: which engine, and where.
#include <map>

#include "platform/DatabaseBackend.h"
#include "platform/Error.h"

namespace quillon::db {

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(s);
}

// A key in lower case without blanks or underscores: "User ID" -> "userid".
std::string normalKey(std::string_view key) {
  std::string out;
  for (char c : key)
    if (c != ' ' && c != '\t' && c != '_') out += lower(c);
  return out;
}

bool isUri(std::string_view s) {
  std::string head;
  for (char c : s.substr(0, 14)) head += lower(c);
  return head.rfind("postgresql://", 0) == 0 || head.rfind("postgres://", 0) == 0;
}

// The "key=value" parts of a connection string, in order; a value may be
// quoted with ' or ".
std::vector<std::pair<std::string, std::string>> parts(const std::string& s) {
  std::vector<std::pair<std::string, std::string>> out;
  std::string_view rest = s;
  while (!rest.empty()) {
    // A value quoted with ' or " may hold ";".
    std::size_t semi = rest.find(';');
    std::size_t eq0 = rest.find('=');
    if (eq0 != std::string_view::npos && eq0 < semi) {
      std::size_t v = eq0 + 1;
      while (v < rest.size() && (rest[v] == ' ' || rest[v] == '\t')) ++v;
      if (v < rest.size() && (rest[v] == '"' || rest[v] == '\'')) {
        std::size_t close = rest.find(rest[v], v + 1);
        if (close != std::string_view::npos) semi = rest.find(';', close);
      }
    }
    std::string_view part = rest.substr(0, semi);
    rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
    std::size_t eq = part.find('=');
    if (eq == std::string_view::npos) continue;
    std::string value = trim(part.substr(eq + 1));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    out.emplace_back(trim(part.substr(0, eq)), std::move(value));
  }
  return out;
}

// libpq's keyword for a key of an ADO-style string; unknown keys pass on
// in libpq's spelling, so libpq names the ones it does not know.
std::string pgKeyword(const std::string& key) {
  static const std::map<std::string, std::string> known = {
      {"host", "host"},         {"server", "host"},          {"hostaddr", "hostaddr"},
      {"port", "port"},         {"database", "dbname"},      {"initialcatalog", "dbname"},
      {"dbname", "dbname"},     {"user", "user"},            {"userid", "user"},
      {"username", "user"},     {"uid", "user"},             {"password", "password"},
      {"pwd", "password"},      {"sslmode", "sslmode"},      {"connecttimeout", "connect_timeout"},
      {"timeout", "connect_timeout"}, {"applicationname", "application_name"},
      {"sslrootcert", "sslrootcert"}, {"sslcert", "sslcert"}, {"sslkey", "sslkey"},
  };
  auto it = known.find(normalKey(key));
  if (it != known.end()) return it->second;
  std::string out;
  for (char c : key) out += c == ' ' ? '_' : lower(c);
  return out;
}

[[noreturn]] void noDataSource(const std::string& connectionString) {
  Raise(hr::kDatabase, "No data source is given in the connection string \"" + MaskPasswords(connectionString) +
                           "\" (expected \"Provider=SQLite;Data Source=PATH\", \"Provider=PostgreSQL;Host=…;"
                           "Database=…;User=…;Password=…\" or a postgresql:// URI).");
}

}  // namespace

ConnectionSettings ParseConnectionString(const std::string& connectionString, const std::string& user,
                                     const std::string& password) {
  ConnectionSettings settings;
  std::string trimmed = trim(connectionString);
  std::vector<std::pair<std::string, std::string>> keyed;
  if (isUri(trimmed)) {
    settings.engine = Engine::PostgreSQL;
    settings.pgParams.emplace_back("dbname", trimmed);
  } else {
    keyed = parts(connectionString);
    for (const auto& [key, value] : keyed) {
      if (normalKey(key) != "provider") continue;
      std::string provider = normalKey(value);
      if (provider == "postgresql" || provider == "postgres" || provider == "pgsql")
        settings.engine = Engine::PostgreSQL;
      else if (provider != "sqlite" && !provider.empty())
        Raise(hr::kDatabase, "The connection string names the provider \"" + value +
                                 "\"; known providers are SQLite and PostgreSQL.");
    }
  }
  if (settings.engine == Engine::SQLite) {
    for (const auto& [key, value] : keyed)
      if (normalKey(key) == "datasource") settings.path = value;
    if (settings.path.empty()) noDataSource(connectionString);
    settings.poolKey = "sqlite\x1f" + settings.path;
    settings.description = "database file '" + settings.path + "'";
    return settings;
  }
  for (const auto& [key, value] : keyed) {
    std::string k = normalKey(key);
    if (k == "provider") continue;
    std::string keyword = pgKeyword(key);
    bool replaced = false;
    for (auto& p : settings.pgParams)
      if (p.first == keyword) {
        p.second = value;
        replaced = true;
      }
    if (!replaced) settings.pgParams.emplace_back(keyword, value);
  }
  auto set = [&](const char* keyword, const std::string& value) {
    if (value.empty()) return;
    for (auto& p : settings.pgParams)
      if (p.first == keyword) {
        p.second = value;
        return;
      }
    settings.pgParams.emplace_back(keyword, value);
  };
  set("user", user);
  set("password", password);
  std::string host, port, dbname, who;
  for (const auto& [k, v] : settings.pgParams) {
    if (k == "host") host = v;
    if (k == "port") port = v;
    if (k == "dbname") dbname = v;
    if (k == "user") who = v;
  }
  if (dbname.empty()) noDataSource(connectionString);
  for (const auto& [k, v] : settings.pgParams) settings.poolKey += k + "=" + v + '\x1f';
  if (isUri(dbname)) {
    settings.description = "database " + MaskPasswords(dbname);
  } else {
    settings.description = "database \"" + dbname + "\"";
    if (!host.empty()) settings.description += " on " + host + (port.empty() ? "" : ":" + port);
    if (!who.empty()) settings.description += " as " + who;
  }
  return settings;
}

std::string MaskPasswords(const std::string& s) {
  std::string out = s;
  // URIs: scheme://user:secret@host and ?password=secret / &password=secret.
  for (std::size_t at = out.find("://"); at != std::string::npos; at = out.find("://", at + 3)) {
    std::size_t start = at + 3;
    std::size_t end = out.find_first_of("/?;", start);
    std::size_t sign = out.rfind('@', end == std::string::npos ? std::string::npos : end);
    if (sign == std::string::npos || sign < start) continue;
    std::size_t colon = out.find(':', start);
    if (colon != std::string::npos && colon < sign) out.replace(colon + 1, sign - colon - 1, "********");
  }
  // key=value forms: Password=…; Pwd=…; password=… in a URI's query.
  std::string lowered;
  for (char c : out) lowered += lower(c);
  std::size_t from = 0;
  while (true) {
    std::size_t best = std::string::npos, keyLength = 0;
    for (const char* key : {"password", "pwd"}) {
      for (std::size_t p = lowered.find(key, from); p != std::string::npos; p = lowered.find(key, p + 1)) {
        bool startsKey = p == 0 || lowered[p - 1] == ';' || lowered[p - 1] == '?' || lowered[p - 1] == '&' ||
                         lowered[p - 1] == ' ';
        std::size_t q = p + std::string_view(key).size();
        while (q < lowered.size() && lowered[q] == ' ') ++q;
        if (startsKey && q < lowered.size() && lowered[q] == '=') {
          if (p < best) {
            best = p;
            keyLength = q + 1 - p;
          }
          break;
        }
      }
    }
    if (best == std::string::npos) break;
    std::size_t valueStart = best + keyLength;
    std::size_t valueEnd = out.find_first_of(";&", valueStart);
    if (valueEnd == std::string::npos) valueEnd = out.size();
    out.replace(valueStart, valueEnd - valueStart, "********");
    lowered.replace(valueStart, valueEnd - valueStart, "********");
    from = valueStart + 8;
  }
  return out;
}

}  // namespace quillon::db
