// The option parser is written by hand: no option library reproduces these
// rules together (single and double dash alike, "=" or a separate value,
// booleans that take no separate value but accept "=1"/"=false" and so on,
// a value that is consumed even when it begins with "-", and parsing that
// stops at the first non-option, at "-" and after a consumed "--").
#include "driver/options.h"

#include <array>
#include <string>

namespace driver {

const support::Error ErrHelp = support::Sentinel("help requested");
const support::Error ErrUndefinedOption = support::Sentinel("option provided but not defined");
const support::Error ErrMissingValue = support::Sentinel("option needs an argument");
const support::Error ErrBadOptionSyntax = support::Sentinel("bad option syntax");
const support::Error ErrInvalidBoolean = support::Sentinel("invalid boolean value");

namespace {

struct OptionDef {
  std::string_view name;
  std::string_view usage;
  std::string_view defaultValue;  // "" (or false): no "(default ...)" note
  bool isBool;
  std::string Options::*text;  // null for the boolean
};

// In lexical order of names, the order of the listing.
constexpr std::array<OptionDef, 6> kOptions = {{
    {"cdn-prefix", "CDN prefix for images", "", false, &Options::cdnPrefix},
    {"log-level", "log verbosity level [info|warn|error]", "error", false, &Options::logLevel},
    {"metafile-name", "name of output metadata file", "source.json", false,
     &Options::metafileName},
    {"output", "The output folder for results.", "output", false, &Options::output},
    {"task-id", "identifier of the conversion task", "0", false, &Options::taskID},
    {"version", "get parser version", "", true, nullptr},
}};

const OptionDef* findOption(std::string_view name) {
  for (const auto& o : kOptions) {
    if (o.name == name) return &o;
  }
  return nullptr;
}

// The texts a boolean option accepts after "=".
bool parseBool(std::string_view s, bool& out) {
  static constexpr std::string_view kTrue[] = {"1", "t", "T", "true", "TRUE", "True"};
  static constexpr std::string_view kFalse[] = {"0", "f", "F", "false", "FALSE", "False"};
  for (auto t : kTrue) {
    if (s == t) return out = true, true;
  }
  for (auto f : kFalse) {
    if (s == f) return out = false, true;
  }
  return false;
}

support::Error fail(const support::Error& kind, std::string_view arg) {
  return support::Wrap(kind, arg);
}

}  // namespace

support::Result<ParsedArgs> ParseOptions(const std::vector<std::string>& args) {
  ParsedArgs parsed;
  size_t i = 0;
  while (i < args.size()) {
    std::string_view s = args[i];
    // "" and "-" are not options; the first non-option ends the options.
    if (s.size() < 2 || s[0] != '-') break;
    size_t dashes = 1;
    if (s[1] == '-') {
      dashes = 2;
      if (s.size() == 2) {  // "--" ends the options and is consumed
        ++i;
        break;
      }
    }
    std::string_view name = s.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') return fail(ErrBadOptionSyntax, s);
    ++i;

    bool hasValue = false;
    std::string_view value;
    if (size_t eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }
    const OptionDef* def = findOption(name);
    if (!def) {
      if (name == "h" || name == "help") return ErrHelp;
      return fail(ErrUndefinedOption, "-" + std::string(name));
    }
    if (def->isBool) {
      bool b = true;
      if (hasValue && !parseBool(value, b)) return fail(ErrInvalidBoolean, s);
      parsed.options.version = b;
      continue;
    }
    // A text option takes the next argument whatever it looks like.
    if (!hasValue) {
      if (i >= args.size()) return fail(ErrMissingValue, "-" + std::string(name));
      value = args[i++];
    }
    parsed.options.*(def->text) = std::string(value);
  }
  parsed.rest.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return parsed;
}

std::string OptionListing() {
  std::string out;
  for (const auto& o : kOptions) {
    out.append("  -").append(o.name);
    if (!o.isBool) out.append(" string");
    out.append("\n    \t").append(o.usage);
    if (!o.defaultValue.empty()) out.append(" (default \"").append(o.defaultValue).append("\")");
    out.push_back('\n');
  }
  return out;
}

std::string HelpText() {
  std::string out = "Usage of sketch:\n" + OptionListing();
  // The environment and the exit statuses follow the options, in the
  // listing's layout.
  out.append(
      "\nEnvironment:\n"
      "  VANDRIX_SEQUENTIAL_PROCESSING\n"
      "    \tconvert pages one after another when 1 or any positive number, or any\n"
      "    \ttext but \"false\"; unset, empty, 0, false or negative: in parallel\n"
      "  VANDRIX_MAX_INFLATED_BYTES\n"
      "    \tmost bytes the entries held in memory may inflate to in total, and\n"
      "    \tone image or morvane entry alone: a positive decimal number of bytes\n"
      "    \t(default 1073741824)\n"
      "  VANDRIX_MAX_MEMORY_BYTES\n"
      "    \tmost memory one page may take to be decoded (its bytes, tokens and\n"
      "    \ttree): a positive decimal number of bytes (default 1073741824)\n"
      "  VANDRIX_MAX_OUTPUT_BYTES\n"
      "    \tmost bytes a run may write into its output directory: a positive\n"
      "    \tdecimal number of bytes (default 4294967296)\n"
      "  VANDRIX_PAGE_THREADS\n"
      "    \tthreads that convert pages in parallel: a positive decimal number\n"
      "    \t(default one per MiB of pages, at most one per processor)\n"
      "\nExit status:\n"
      "  0\tthe document was converted, or -version was given\n"
      "  1\ta fatal error, logged as one error record, or no document was given\n"
      "  2\tthe options could not be parsed, or -h was given\n");
  return out;
}

std::string ChooseDocumentPath(const std::vector<std::string>& rest) {
  std::string chosen;
  for (const auto& a : rest) {
    if (a.empty() || a[0] != '-') chosen = a;
  }
  return chosen;
}

}  // namespace driver
