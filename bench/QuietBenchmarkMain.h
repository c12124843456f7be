#pragma once
// The main of a benchmark that drives Qt objects: an application object for their event
// loops, and the runtime's info and debug log lines kept out of the measurement. Benchmarks
// that paint widgets pass `QApplication` and run on the offscreen platform.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QLoggingCategory>

#include <type_traits>

template <typename Application = QCoreApplication>
int runQuietBenchmarks(int argc, char** argv, benchmark::BenchmarkReporter* reporter = nullptr)
{
    if constexpr (!std::is_same_v<Application, QCoreApplication>)
        qputenv("QT_QPA_PLATFORM", "offscreen");
    Application app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.info=false\n*.debug=false"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks(reporter);
    benchmark::Shutdown();
    return 0;
}
