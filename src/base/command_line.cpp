/*
 * Configures a CLI11 app and reduces a parse to one result plus a text. PrepareCommandLine has to
 * run before options are added, because option defaults reach only options created later. The
 * callbacks given to AddValueOption run inside app.parse, so what they throw surfaces in
 * ParseCommandLine.
 */
#include "base/command_line.h"

namespace {

// CLI11's help, with the usage line first and the description after it.
class USAGE_FIRST : public CLI::Formatter {
public:
    USAGE_FIRST() {
        label("OPTIONS", "options");
        label("SUBCOMMAND", "COMMAND");
        label("Subcommands", "Commands");
        column_width(28);
    }
    // Left empty because make_usage prints the description itself, below the usage line.
    std::string make_description(const CLI::App*) const override { return {}; }
    std::string make_usage(const CLI::App* app, std::string name) const override {
        const std::string description = app->get_description();
        return CLI::Formatter::make_usage(app, std::move(name)) +
               (description.empty() ? "" : "\n" + description + "\n") + "\n";
    }
    // Groups apart by one empty line, not two.
    std::string make_group(std::string group, bool is_positional,
                           std::vector<const CLI::Option*> options) const override {
        // Drops the newline with which CLI11 opens a group; make_usage already ends in an empty
        // line.
        return CLI::Formatter::make_group(std::move(group), is_positional, std::move(options))
            .substr(1);
    }
};

} // namespace

void PrepareCommandLine(CLI::App& app) {
    app.formatter(std::make_shared<USAGE_FIRST>());
    app.set_help_flag("-h,--help", "show this text");
    // The name is read here, once, so the app must be named before this call.
    app.set_version_flag("--version", app.get_name() + " " + VEXARO_VERSION, "show the version");
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    // A Windows path such as /data/x.vxr is a value, never an option.
    app.allow_windows_style_options(false);
}

CLI::Option* AddValueOption(CLI::App& app, const std::string& name, const std::string& value,
                            const std::string& help, TAKE_VALUE take) {
    // No variable is bound to the option: its value reaches the program only through `take`.
    return app.add_option(name, help)->type_name(value)->each(std::move(take));
}

COMMAND_LINE ParseCommandLine(CLI::App& app, int argc, const char* const* argv, std::string& text) {
    try {
        app.parse(argc, argv);
        return COMMAND_LINE::Parsed;
    } catch (const CLI::CallForHelp&) {
        // The help, version and mismatch types derive from CLI::ParseError, so their handlers must
        // stand before that one.
        text = app.help();
    } catch (const CLI::CallForVersion& version) {
        text = version.what() + std::string("\n");
    } catch (const CLI::ArgumentMismatch& mismatch) {
        // "NAME: 1 required VALUE missing", the only mismatch an option of one value meets
        const std::string what = mismatch.what();
        // "--out: 1 required FILE missing" becomes "--out"; without a colon the whole message
        // stays.
        text = what.substr(0, what.find(':'));
        return COMMAND_LINE::MissingValue;
    } catch (const CLI::ParseError& error) {
        text = error.what();
        return COMMAND_LINE::Refused;
    } catch (const COMMAND_LINE_ERROR& error) {
        text = error.what();
        return COMMAND_LINE::Refused;
    }
    return COMMAND_LINE::Print;
}
