// quillon: the command line of the component.
//
//   quillon init DIR [--sample] [--database URI]  create a site (SQLite, or PostgreSQL)
//   quillon [--site DIR] call C.M [ARG…]   call a public method by name
//   quillon [--site DIR] session           calls as JSON lines on standard input
//   quillon describe C[.M]                 the signatures of a class or method
//   quillon demo [DIR]                     create a demo site and show it working
//   quillon [--site DIR] run JOB           run a scheduled job once (cli/RunCommand.cpp)
//   quillon [--site DIR] config get|set …  read or change the site configuration (cli/ConfigCommand.cpp)
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/ConfigCommand.h"
#include "cli/DemoCommand.h"
#include "cli/DirectoryCommand.h"
#include "cli/RunCommand.h"
#include "cli/Json.h"
#include "foundation/EnumsConstantsGlobalVars.h"
#include "foundation/General.h"
#include "foundation/Site.h"
#include "platform/Configuration.h"
#include "platform/Error.h"
#include "platform/Object.h"
#include "platform/Text.h"

namespace fs = std::filesystem;
using namespace quillon;
using quillon::cli::Json;

namespace {

const char* kHelp = R"(quillon - the Quillon document-collaboration component

Usage:
  quillon init DIR [--sample] [--database URI]
      Create a complete site in DIR: both configuration files, the SQLite
      database DIR/quillon.db with schema and labels, the working folders
      and the parameters that point at them, and the log (DIR/log).
      --sample adds demo document types, documents and style sheets.
      --database puts the site's database on a PostgreSQL server instead:
      postgresql://USER:PASSWORD@HOST:PORT/DATABASE (the database must
      exist, belong to USER and hold no tables yet).

  quillon [--site DIR] call Class.Method [ARG ...]
      Call a public method by name on the site DIR (default: the
      environment variable QUILLON_SITE). Each ARG is one JSON value, in
      the method's parameter order: "text", 42, true, null, [1,2], {"k":"v"}
      (an object is a dictionary in key order), nested at most 256 levels.
      Missing optional arguments take their defaults. Prints one JSON object:
        {"result": VALUE, "outputs": {"PARAM": VALUE, ...}}   exit status 0
        {"error": {"number": "0x8004020C", "source": "...",
                   "description": "..."},
         "outputs": {"PARAM": VALUE, ...}}                    exit status 3
      "outputs" holds the by-reference parameters as the method left them,
      also when it raised. Dates print as "YYYY-MM-DD hh:mm:ss", DOM
      documents as their XML text, recordsets as arrays of row objects,
      byte arrays as numbers. Usage errors print a message on standard
      error, exit status 2.

  quillon [--site DIR] session
      Drive the component from another program without a process per call:
      one JSON request per line on standard input, one JSON answer per line
      on standard output, in order, each with the request's "id".
        {"id": 1, "create": "Scripting.Dictionary"}
            -> {"id": 1, "result": {"handle": 1}}
        {"id": 2, "on": 1, "call": "Add", "args": ["k", 42]}
            -> {"id": 2, "result": null, "outputs": {}}
        {"id": 3, "call": "XML.XmlStringToDomDocument", "args": ["<A/>"]}
            -> {"id": 3, "result": {"handle": 2, "value": "<A/>..."}, ...}
        {"id": 4, "release": 1}  -> {"id": 4, "result": null}
      Without "on", "call" names Class.Method and runs on a new object, as
      call does. Values are encoded as for call, except that an object in a
      result or output is {"handle": N} (with "value", its JSON as call
      prints it, for dictionaries, collections and DOM documents and nodes),
      and an argument {"handle": N} passes that object back in. A raised
      error answers {"id": ..., "error": {...}, "outputs": {...}}; a
      malformed line answers an error (number 0x80070057); either way the
      session goes on. The end of input ends the session and releases
      every object.

  quillon describe Class[.Method]
      Print the signature of a method (parameters with direction in, out or
      in-out, type and default, and the result type), or of every method
      of a class.

  quillon [--site DIR] classes
      List the classes callable by name with the signatures of their methods.

  --modules (before the command: quillon --modules call ...)
      Operator switch, off by default: also reach the component's runtime
      modules (DBUtils, General, I18N, PublicationErrorHandling) and the
      platform services (ADODB.*, Basalt.*, Shale.*, Slate.*, Granite.*)
      by name with call, session, describe and classes. They are not part
      of the automation interface. DBUtils.getDisconnectedReadOnlyRecordSet runs
      only statements that read.

  quillon [--site DIR] directory add-partner ID NAME [--code-c CODE] [--code-s CODE]
  quillon [--site DIR] directory add-user CN --partner ID --email ADDRESS
          [--given NAME] [--family NAME] [--language LCID] [--locale LCID]
          [--employee-number N] [--application ID]... [--password-stdin]
  quillon [--site DIR] directory list
      Maintain the site's directory of business partners and users. A
      second add-user with the same CN replaces that user; the password is
      read from standard input and stored only as a salted hash.

  quillon [--site DIR] run JOB
      Run one scheduled job once, as the scheduler does, and print one
      summary line ('quillon run' without a job lists the jobs). Exit
      status 0 also when single files failed (the site's log tells which),
      1 when the job could not run at all.

  quillon [--site DIR] config get SECTION KEY
  quillon [--site DIR] config set SECTION KEY VALUE
  quillon [--site DIR] config set SECTION KEY --value-stdin
      Read or change one value of the site configuration file
      (DIR/SiteConfiguration.xml), e.g. the mail relay:
      config set MAIL SmtpServer relay.example.com. Section and key names
      compare without letter case; set adds a missing key or section and
      leaves the rest of the file as it was. A password (a key whose name
      contains "Password") is printed as ********; give it with
      --value-stdin so it does not show in the process list. Exit status
      1 when the site or the key is missing.

  quillon demo [DIR]
      Create a demo site (in DIR, or a new temporary folder), publish the
      documents of data/sample/demo on it and tell what became of each:
      recipients, deliveries, notification mails, error box, and for a
      refused one the administrator's mail and the kept input.

  quillon --help
      This text.
)";

int usage(const std::string& message) {
  std::cerr << "quillon: " << message << "\nTry 'quillon --help'.\n";
  return 2;
}

Json errorJson(const ErrorInfo& e) { return Json{{"error", cli::ErrorJson(e)}}; }

std::string dumped(const Json& j) { return j.dump(2, ' ', false, Json::error_handler_t::replace); }

void useSite(const std::string& dir) {
  std::string abs = fs::absolute(dir).lexically_normal().string();
  if (abs.size() > 1 && abs.back() == '/') abs.pop_back();
  ::setenv(kSiteEnvironmentVariable, abs.c_str(), 1);
  General::ResetThreadState();
}

int call(const std::string& target, const std::vector<std::string>& rawArgs, bool modules) {
  auto dot = target.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == target.size())
    return usage("the method must be written Class.Method, not '" + target + "'");
  std::string className = target.substr(0, dot), method = target.substr(dot + 1);

  std::vector<Variant> args;
  for (std::size_t i = 0; i < rawArgs.size(); ++i) {
    Json j = Json::parse(rawArgs[i], nullptr, false);
    if (j.is_discarded())
      return usage("argument " + std::to_string(i + 1) + " is not a JSON value: " + rawArgs[i] +
                   " (write a text as \"...\", quoted for the shell)");
    try {
      args.push_back(cli::FromJson(j));
    } catch (const cli::TooDeep& e) {
      return usage("argument " + std::to_string(i + 1) + ": " + e.what());
    }
  }
  const MethodInfo* mi = nullptr;
  try {
    auto obj = cli::CreateObject(className, modules);
    const ClassInfo* ci = obj->classInfo();
    mi = ci ? ci->find(method) : nullptr;
    Variant result = obj->invoke(method, args);
    Json answer{{"result", cli::ToJson(result)}, {"outputs", cli::OutputsJson(mi, args)}};
    std::cout << dumped(answer) << "\n";
    return 0;
  } catch (const cli::TooDeep& e) {
    std::cout << dumped(errorJson(ErrorInfo{hr::kFail, "quillon", e.what()})) << "\n";
    return 3;
  } catch (...) {
    Json answer = errorJson(ErrorInfo::current());
    // The by-reference outputs are part of the failure (a list of refused filters, ...).
    if (mi) {
      try {
        answer["outputs"] = cli::OutputsJson(mi, args);
      } catch (const cli::TooDeep&) {
      }
    }
    std::cout << dumped(answer) << "\n";
    return 3;
  }
}

int classes(bool modules) {
  for (const ClassInfo* ci : Registry::instance().all())
    if (cli::FindClass(ci->progId, modules) == ci) cli::DescribeClass(std::cout, *ci);
  if (modules)
    for (const ClassInfo* ci : Registry::operatorModules().all()) cli::DescribeClass(std::cout, *ci);
  return 0;
}

// "Class" or "Class.Method"; a programmatic id has dots of its own
// ("Scripting.Dictionary"), so the whole name is tried as a class first.
int describe(const std::string& name, bool modules) {
  if (const ClassInfo* ci = cli::FindClass(name, modules)) {
    cli::DescribeClass(std::cout, *ci);
    return 0;
  }
  auto dot = name.rfind('.');
  const ClassInfo* ci = dot == std::string::npos ? nullptr : cli::FindClass(name.substr(0, dot), modules);
  if (!ci) {
    std::string hint;
    if (!modules && (Registry::operatorModules().findClass(name) ||
                     (dot != std::string::npos && Registry::operatorModules().findClass(name.substr(0, dot)))))
      hint = " (a module of the component: add --modules)";
    return usage("no class or method '" + name + "'" + hint);
  }
  const MethodInfo* mi = ci->find(name.substr(dot + 1));
  if (!mi) return usage("the class " + ci->progId + " has no method '" + name.substr(dot + 1) + "'");
  cli::DescribeMethod(std::cout, *ci, *mi);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string site;
  bool modules = false;
  std::size_t i = 0;
  while (i < args.size() && args[i].rfind("--", 0) == 0) {
    if (args[i] == "--help" || args[i] == "-h") {
      std::cout << kHelp;
      return 0;
    }
    if (args[i] == "--modules") {
      modules = true;
      ++i;
      continue;
    }
    if (args[i] == "--site") {
      if (i + 1 >= args.size()) return usage("--site needs a directory");
      site = args[i + 1];
      i += 2;
      continue;
    }
    if (args[i].rfind("--site=", 0) == 0) {
      site = args[i].substr(7);
      ++i;
      continue;
    }
    return usage("unknown option " + args[i]);
  }
  if (i >= args.size()) return usage("no command given");
  std::string command = args[i++];
  std::vector<std::string> rest(args.begin() + static_cast<long>(i), args.end());
  if (!site.empty()) useSite(site);

  if (command == "-h" || command == "help") {
    std::cout << kHelp;
    return 0;
  }
  if (command == "init") {
    bool sample = false;
    std::string dir, database;
    for (std::size_t k = 0; k < rest.size(); ++k) {
      const std::string& a = rest[k];
      if (a == "--sample") {
        sample = true;
      } else if (a == "--database") {
        if (k + 1 >= rest.size()) return usage("--database needs a PostgreSQL connection string");
        database = rest[++k];
      } else if (dir.empty()) {
        dir = a;
      } else {
        return usage("init takes one directory");
      }
    }
    if (dir.empty()) return usage("init needs a directory");
    try {
      SiteOptions options;
      options.sampleData = sample;
      options.database = database;
      Site::Create(dir, options);
      std::cout << "Site created in " << fs::absolute(dir).lexically_normal().string() << "\n";
      return 0;
    } catch (...) {
      std::cerr << "quillon: " << ErrorInfo::current().description << "\n";
      return 1;
    }
  }
  if (command == "call") {
    if (rest.empty()) return usage("call needs Class.Method");
    if (site.empty() && !std::getenv(kSiteEnvironmentVariable))
      return usage("no site: pass --site DIR or set " + std::string(kSiteEnvironmentVariable));
    return call(rest[0], std::vector<std::string>(rest.begin() + 1, rest.end()), modules);
  }
  if (command == "session") {
    if (!rest.empty()) return usage("session takes no arguments; requests come on standard input");
    if (site.empty() && !std::getenv(kSiteEnvironmentVariable))
      return usage("no site: pass --site DIR or set " + std::string(kSiteEnvironmentVariable));
    return cli::RunSession(std::cin, std::cout, modules);
  }
  if (command == "classes") return classes(modules);
  if (command == "describe") {
    if (rest.size() != 1) return usage("describe takes one Class or Class.Method");
    return describe(rest[0], modules);
  }
  if (command == "directory") {
    if (site.empty() && !std::getenv(kSiteEnvironmentVariable))
      return usage("no site: pass --site DIR or set " + std::string(kSiteEnvironmentVariable));
    return cli::RunDirectoryCommand(rest);
  }
  if (command == "run") {
    if (site.empty() && !std::getenv(kSiteEnvironmentVariable))
      return usage("no site: pass --site DIR or set " + std::string(kSiteEnvironmentVariable));
    return cli::RunJobCommand(rest);
  }
  if (command == "config") {
    if (site.empty() && !std::getenv(kSiteEnvironmentVariable))
      return usage("no site: pass --site DIR or set " + std::string(kSiteEnvironmentVariable));
    return cli::RunConfigCommand(rest);
  }
  if (command == "demo") {
    if (rest.size() > 1) return usage("demo takes at most one directory");
    return cli::RunDemo(rest.empty() ? std::string() : rest[0], std::cout);
  }
  return usage("unknown command '" + command + "'");
}
