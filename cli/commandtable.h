#pragma once
// The command-line tools' commands and options as tables: each command is a row (name,
// arguments, options, function), and the parser, the checks of what a command takes and the
// usage text are made from the rows. The tests hold the manuals and completions against them.

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace varnock::cli {

// One option of a tool.
struct Option {
    QString name = {};         // the long name, without "--"
    QString valueName = {};    // what it takes (as --help shows it); empty for a flag
    QString description = {};  // its line of --help
    QStringList words =
        {};               // the few values it takes, when it takes a few (completion offers them)
    QString group = {};   // options named as a group ("field"), rather than one by one
    QString letter = {};  // a one-letter name besides the long one ("h")
    bool byQt = false;    // added by QCommandLineParser itself (--help, --help-all, --version)
};

// How a command takes one of its options.
enum class Need {
    Optional,  // [--name VALUE] in the usage
    Required,  // --name VALUE
    OneOf,     // one of the command's OneOf options must be given: --a|--b
    Unshown,   // taken, but not shown in the usage line
};

struct OptionUse {
    QString name = {};
    Need need = Need::Optional;
};

// One argument of a command: a name (NUMBER, PATH), or one of a few words.
struct Argument {
    QString name = {};
    QStringList words = {};
    bool optional = false;
    bool file = false;  // a file or folder (completion offers file names)
};

// What a command is, without what it does.
struct CommandShape {
    QString name = {};  // "list"; a family's member is "key add"
    std::vector<Argument> arguments = {};
    std::vector<OptionUse> options = {};
    QStringList groups = {};  // option groups it takes, shown as "[field and customer options]"
    QString summary = {};     // what the usage says after the synopsis
    QString groupText = {};   // how the usage names its groups
};

// A command and the function that runs it.
template <class Run>
struct Command {
    CommandShape shape = {};
    int (*run)(Run&) = nullptr;
    // What the command checks of its own arguments before it runs, when the table cannot say it.
    std::optional<QString> (*check)(Run&) = nullptr;
    // Runs before the tool reads anything its other commands share (and takes no other option).
    bool alone = false;
};

// A group of options that --help names as one line rather than one by one.
struct OptionGroup {
    QString name = {};         // as Option::group says it ("field")
    QString shown = {};        // what --help calls it ("字段选项")
    QString description = {};  // its line of --help
};

// A whole tool, as the tests and the usage see it.
struct CommandTool {
    QString program = {};
    std::vector<Option> options = {};  // every option, in --help order
    QStringList global = {};           // options every command takes (--book)
    std::vector<CommandShape> commands = {};
    std::vector<OptionGroup> shownGroups = {};
};

template <class Run>
std::vector<CommandShape> Shapes(const std::vector<Command<Run>>& commands) {
    std::vector<CommandShape> shapes;
    for (const Command<Run>& command : commands) {
        shapes.push_back(command.shape);
    }
    return shapes;
}

// The option of that name, or null.
const Option* FindOption(const CommandTool& tool, QStringView name);

// The first word of a command's name, and the second of a family's member (empty otherwise).
QString CommandWord(const CommandShape& command);
QString FamilyWord(const CommandShape& command);

// The command words in table order, each once: "list, show, …, key, init".
QStringList CommandWords(const std::vector<CommandShape>& commands);

// The options a command takes, its groups' members included (not the tool's global ones).
QStringList TakenOptions(const CommandTool& tool, const CommandShape& command);

// How many arguments a command takes at least and at most, a family's word included.
int LeastArguments(const CommandShape& command);
int MostArguments(const CommandShape& command);

// How a command is written: "sheet NUMBER PATH", "reprice [NUMBER] --price-list FILE …".
QString CommandUsage(const CommandTool& tool, const CommandShape& command);

// One line of the usage for each command: "  sheet NUMBER PATH        write … to PATH", the
// summary on a line of its own below a usage that reaches its column. A family's members come
// after the other commands.
QString CommandLines(const CommandTool& tool);

// One line for each option, as CommandLines lays them out: "  --limit COUNT            …"; one
// for each of the tool's shown groups, where its first member would be.
QString OptionLines(const CommandTool& tool);

// Adds each option of the table to a parser.
void AddOptions(QCommandLineParser& parser, const std::vector<Option>& options);

// The command that positional arguments name, or why none does ("未知的命令：frob（命令有 …）"; for
// a family, what its members take: "命令 key 后面要写 add NAME、list 或 revoke NAME"). Empty
// positional arguments name none.
struct Chosen {
    std::optional<std::size_t> index;
    QString problem;
};
Chosen ChooseCommand(const std::vector<CommandShape>& commands, const QStringList& positional);

// Whether the command takes the options and as many arguments as were given; the reason when
// not, naming the command and how it is written.
std::optional<QString> CheckCommandUse(const CommandTool& tool, const CommandShape& command,
                                       const QCommandLineParser& parser, qsizetype arguments);

// Whether the options a command needs were given (after their values were found usable).
std::optional<QString> CheckNeededOptions(const CommandTool& tool, const CommandShape& command,
                                          const QCommandLineParser& parser);

// Why QCommandLineParser refused `arguments` (as given, without the program): an unknown option,
// an option's missing value, a value given to a flag; else its own reason in parentheses.
QString ParseProblem(const CommandTool& tool, const QCommandLineParser& parser,
                     const QStringList& arguments);

// "<what>要 a、b 或 c 之一，不是 <given>": a value that is not one of the few a place takes.
QString WordProblem(const QString& what, const QStringList& words, const QString& given);

}  // namespace varnock::cli
