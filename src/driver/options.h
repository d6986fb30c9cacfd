// Command-line options of the converter.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace driver {

/// "help requested": -h or -help was given.
extern const support::Error ErrHelp;
/// "option provided but not defined"
extern const support::Error ErrUndefinedOption;
/// "option needs an argument"
extern const support::Error ErrMissingValue;
/// "bad option syntax"
extern const support::Error ErrBadOptionSyntax;
/// "invalid boolean value"
extern const support::Error ErrInvalidBoolean;

struct Options {
  std::string output = "output";
  std::string cdnPrefix;
  std::string logLevel = "error";
  std::string taskID = "0";
  bool version = false;
  std::string metafileName = "source.json";
};

struct ParsedArgs {
  Options options;
  std::vector<std::string> rest;  // the arguments after the options
};

/// Parses the options at the front of args (program name excluded). Errors:
/// ErrHelp, and ErrUndefinedOption, ErrMissingValue, ErrBadOptionSyntax,
/// ErrInvalidBoolean wrapped with the offending argument; the message is
/// the one-line diagnostic to print.
support::Result<ParsedArgs> ParseOptions(const std::vector<std::string>& args);

/// The option listing: two lines per option, in lexical order of names.
std::string OptionListing();

/// The text written for -h and after an option error: a heading, the option
/// listing, the environment variables read and the exit statuses.
std::string HelpText();

/// The document path among the arguments left after the options: the last
/// one that is empty or does not begin with "-". Empty when there is none
/// (or the last one is empty).
std::string ChooseDocumentPath(const std::vector<std::string>& rest);

}  // namespace driver
