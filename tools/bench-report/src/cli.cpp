#include "cli.h"

#include <fstream>
#include <new>

#include "aggregate.h"
#include "compare.h"
#include "gnuplot_runner.h"
#include "log_reader.h"
#include "plot_script.h"
#include "record_output.h"
#include "summary.h"

namespace bench_report {
namespace {

const char* kUsage =
    "usage: bench-report parse [--format csv|json] LOG...\n"
    "       bench-report summary LOG...\n"
    "       bench-report compare BASE.log NEW.log\n"
    "       bench-report plot LOG... -o FILE.svg|FILE.png [--script FILE.gp]\n"
    "A LOG of '-' is read from standard input.\n"
    "Exit status: 0 fine, 1 compare found a regression, 2 unusable input, 3 plotting failed.\n";

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Takes "--name VALUE" out of `args`; returns "" when absent.
std::string take_option(std::vector<std::string>& args, const std::string& name, const std::string& alias = "") {
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] != name && (alias.empty() || args[i] != alias)) continue;
        if (i + 1 >= args.size()) throw UsageError(name + " needs a value");
        std::string value = args[i + 1];
        args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + 2);
        return value;
    }
    return "";
}

void require_logs(const std::vector<std::string>& logs) {
    if (logs.empty()) throw UsageError("no LOG given");
    for (const std::string& log : logs) {
        if (log.size() > 1 && log[0] == '-') throw UsageError("unknown option " + log);
    }
}

int cmd_parse(std::vector<std::string> args, std::ostream& out, std::ostream& err) {
    std::string format = take_option(args, "--format");
    if (format.empty()) format = "csv";
    if (format != "csv" && format != "json") throw UsageError("--format must be csv or json");
    require_logs(args);
    if (format == "csv") write_csv_header(out);
    long long unparsed = 0;
    for (const std::string& path : args) {
        read_log(path, [&](const Record& r) {
            if (format == "csv") write_csv_row(r, out);
            else write_json_line(r, out);
            if (!r.parsed()) ++unparsed;
        });
    }
    if (unparsed > 0) err << "bench-report: " << unparsed << " [bench] line(s) not parsed (kind \"unparsed\")\n";
    return kExitOk;
}

int cmd_summary(std::vector<std::string> args, std::ostream& out) {
    require_logs(args);
    write_summary(aggregate_logs(args), out);
    return kExitOk;
}

int cmd_compare(std::vector<std::string> args, std::ostream& out) {
    if (args.size() != 2) throw UsageError("compare takes exactly two logs: BASE.log NEW.log");
    require_logs(args);
    Aggregate base = aggregate_logs({args[0]});
    Aggregate fresh = aggregate_logs({args[1]});
    Comparison c = compare(base, fresh);
    write_comparison(c, out);
    return c.regressions() > 0 ? kExitRegression : kExitOk;
}

int cmd_plot(std::vector<std::string> args) {
    std::string output = take_option(args, "--output", "-o");
    std::string script_copy = take_option(args, "--script");
    if (output.empty()) throw UsageError("plot needs -o FILE.svg or -o FILE.png");
    require_logs(args);
    Aggregate a = aggregate_logs(args);
    std::string terminal = terminal_for(output);
    if (terminal.empty()) throw UsageError("the plot file must end in .svg or .png: " + output);
    std::string script = plot_script(a, terminal);
    if (!script_copy.empty()) {
        std::ofstream keep(script_copy);
        keep << script;
        if (!keep) throw InputError("cannot write " + script_copy);
    }
    run_gnuplot(script, output);
    return kExitOk;
}

int dispatch(const std::string& command, const std::vector<std::string>& rest, std::ostream& out,
             std::ostream& err) {
    if (command == "parse") return cmd_parse(rest, out, err);
    if (command == "summary") return cmd_summary(rest, out);
    if (command == "compare") return cmd_compare(rest, out);
    if (command == "plot") return cmd_plot(rest);
    throw UsageError("unknown command '" + command + "'");
}

}  // namespace

int run_cli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    if (!args.empty() && (args[0] == "-h" || args[0] == "--help" || args[0] == "help")) {
        out << kUsage;
        return kExitOk;
    }
    try {
        if (args.empty()) throw UsageError("no command given");
        return dispatch(args[0], std::vector<std::string>(args.begin() + 1, args.end()), out, err);
    } catch (const UsageError& e) {
        err << "bench-report: " << e.what() << "\n" << kUsage;
        return kExitUnusable;
    } catch (const InputError& e) {
        err << "bench-report: " << e.what() << "\n";
        return kExitUnusable;
    } catch (const PlotError& e) {
        err << "bench-report: " << e.what() << "\n";
        return kExitPlotFailed;
    } catch (const std::bad_alloc&) {
        err << "bench-report: out of memory\n";
        return kExitUnusable;
    } catch (const std::exception& e) {
        // Whatever else goes wrong ends with a message, never with an abort.
        err << "bench-report: " << e.what() << "\n";
        return kExitUnusable;
    }
}

}  // namespace bench_report
