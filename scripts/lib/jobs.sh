# build_jobs: how many compile jobs fit this machine. Translation units with Asio and Beast take
# up to about 2.5 GB each, so memory bounds the count before the cores do.
build_jobs() {
    local cores mem_kb by_mem
    cores=$(nproc)
    mem_kb=$(awk '/MemAvailable/ {print $2}' /proc/meminfo)
    by_mem=$((mem_kb / 2500000))
    ((by_mem < 1)) && by_mem=1
    if ((by_mem < cores)); then echo "$by_mem"; else echo "$cores"; fi
}
