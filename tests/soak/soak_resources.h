// Resource use of this process and the web engine processes it started,
// sampled over a soak run.
#pragma once

#include <QString>

#include <vector>

struct ResourceSample {
    double elapsed_s = 0;
    double rss_mb = 0;  // this process
    double heap_mb = 0;  // of which malloc has handed out and not got back
    double tree_pss_mb = 0;  // this process and its children, shared pages split
    double cpu_percent = 0;  // of one core, whole tree, since the previous sample
    int fds = 0;
    int threads = 0;
    int processes = 0;
    int widgets = 0;  // alive in this process (dialogs left behind show here)
    double page_js_mb = -1;  // the page's JavaScript heap in use, as the page reports it (-1: unknown)
};

struct ResourceTrend {
    double start_s = 0;
    double rss_start_mb = 0, rss_end_mb = 0;
    double heap_start_mb = 0, heap_end_mb = 0;
    int fds_start = 0, fds_end = 0;
    int threads_start = 0, threads_end = 0;
};

class ResourceSampler {
public:
    ResourceSample take();
    void write_csv_header(const QString& path) const;
    void write_csv_row(const QString& path, double elapsed_s, const ResourceSample& s, int actions, int failures) const;
    // From the first sample at or after baseline_s to the last one.
    ResourceTrend trend(double baseline_s) const;

private:
    std::vector<ResourceSample> samples_;
    double last_cpu_s_ = -1;
    double last_wall_s_ = 0;
};
