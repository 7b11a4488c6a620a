// A Qt Core program that does what `vpncheckup-cli --version` does at the
// least: start the application object and print a line.
#include <QCoreApplication>
#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::printf("bench_core_baseline 1\n");
    return 0;
}
