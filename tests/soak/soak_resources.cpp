#include "soak_resources.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTextStream>

#include <malloc.h>
#include <unistd.h>

namespace {

QByteArray read_proc(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Value in kB of a "Key:   123 kB" line.
double kb_field(const QByteArray& text, const QByteArray& key)
{
    for (const QByteArray& line : text.split('\n'))
        if (line.startsWith(key + ':'))
            return line.mid(key.size() + 1).trimmed().split(' ').value(0).toDouble();
    return 0;
}

std::vector<int> process_tree(int root)
{
    std::vector<int> out, todo{root};
    while (!todo.empty()) {
        const int p = todo.back();
        todo.pop_back();
        out.push_back(p);
        const QDir tasks(QStringLiteral("/proc/%1/task").arg(p));
        for (const QString& t : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            for (const QByteArray& c : read_proc(tasks.filePath(t) + QStringLiteral("/children")).split(' '))
                if (c.trimmed().toInt() > 0)
                    todo.push_back(c.trimmed().toInt());
    }
    return out;
}

double cpu_seconds(int pid)
{
    const QByteArray stat = read_proc(QStringLiteral("/proc/%1/stat").arg(pid));
    const int close = stat.lastIndexOf(')');
    if (close < 0)
        return 0;
    const QList<QByteArray> f = stat.mid(close + 2).split(' ');
    if (f.size() < 13)
        return 0;
    return (f[11].toDouble() + f[12].toDouble()) / sysconf(_SC_CLK_TCK);
}

double wall_seconds()
{
    static QElapsedTimer t;
    if (!t.isValid())
        t.start();
    return t.nsecsElapsed() / 1e9;
}

}  // namespace

ResourceSample ResourceSampler::take()
{
    ResourceSample s;
    const int self = static_cast<int>(getpid());
    const QByteArray status = read_proc(QStringLiteral("/proc/self/status"));
    s.rss_mb = kb_field(status, "VmRSS") / 1024;
    const struct mallinfo2 heap = mallinfo2();
    s.heap_mb = (heap.uordblks + heap.hblkhd) / 1048576.0;
    s.threads = static_cast<int>(kb_field(status, "Threads"));
    s.fds = static_cast<int>(
        QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size());
    double cpu = 0;
    const std::vector<int> tree = process_tree(self);
    s.processes = static_cast<int>(tree.size());
    if (qobject_cast<QApplication*>(QCoreApplication::instance()))
        s.widgets = QApplication::allWidgets().size();
    for (int p : tree) {
        cpu += cpu_seconds(p);
        s.tree_pss_mb += kb_field(read_proc(QStringLiteral("/proc/%1/smaps_rollup").arg(p)), "Pss") / 1024;
    }
    const double wall = wall_seconds();
    if (last_cpu_s_ >= 0 && wall > last_wall_s_)
        s.cpu_percent = 100 * (cpu - last_cpu_s_) / (wall - last_wall_s_);
    last_cpu_s_ = cpu;
    last_wall_s_ = wall;
    s.elapsed_s = wall;
    samples_.push_back(s);
    return s;
}

void ResourceSampler::write_csv_header(const QString& path) const
{
    if (path.isEmpty())
        return;
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write("elapsed_s,rss_mb,heap_mb,tree_pss_mb,cpu_percent,fds,threads,processes,widgets,page_js_mb,actions,"
                "failures\n");
}

void ResourceSampler::write_csv_row(const QString& path, double elapsed_s, const ResourceSample& s, int actions,
                                    int failures) const
{
    if (path.isEmpty())
        return;
    QFile f(path);
    if (!f.open(QIODevice::Append))
        return;
    QTextStream out(&f);
    out << QString::asprintf("%.1f,%.1f,%.1f,%.1f,%.2f,%d,%d,%d,%d,%.1f,%d,%d\n", elapsed_s, s.rss_mb, s.heap_mb,
                             s.tree_pss_mb, s.cpu_percent, s.fds, s.threads, s.processes, s.widgets, s.page_js_mb,
                             actions, failures);
}

ResourceTrend ResourceSampler::trend(double baseline_s) const
{
    ResourceTrend t;
    if (samples_.empty())
        return t;
    const double t0 = samples_.front().elapsed_s;
    const ResourceSample* base = &samples_.back();
    for (const ResourceSample& s : samples_)
        if (s.elapsed_s - t0 >= baseline_s) {
            base = &s;
            break;
        }
    t.start_s = base->elapsed_s - t0;
    t.rss_start_mb = base->rss_mb;
    t.rss_end_mb = samples_.back().rss_mb;
    t.heap_start_mb = base->heap_mb;
    t.heap_end_mb = samples_.back().heap_mb;
    t.fds_start = base->fds;
    t.fds_end = samples_.back().fds;
    t.threads_start = base->threads;
    t.threads_end = samples_.back().threads;
    return t;
}
