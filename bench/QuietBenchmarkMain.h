#pragma once
// The main of a benchmark that drives Qt objects: an application object for their event
// loops, and the runtime's info and debug log lines kept out of the measurement.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QLoggingCategory>

inline int runQuietBenchmarks(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.info=false\n*.debug=false"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
