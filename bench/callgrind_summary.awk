# Sums a callgrind profile (Ir only): self cost per object, and the number of
# calls made to the function named by -v count=NAME (exact demangled name
# without arguments, e.g. widget_bar_update). With -v top=N also prints the N
# functions with the highest self cost.
# Output lines: "object <Ir> <path>", "calls <N>", "total <Ir>", "fn <Ir> <name>".
function name_of(s,    id, rest) {
    # "(12) name" defines an id, "(12)" reuses it
    if (match(s, /^\([0-9]+\)/)) {
        id = substr(s, 2, RLENGTH - 2)
        rest = substr(s, RLENGTH + 2)
        if (rest != "")
            names[id] = rest
        return names[id]
    }
    return s
}
function obj_of(s,    id, rest) {
    if (match(s, /^\([0-9]+\)/)) {
        id = substr(s, 2, RLENGTH - 2)
        rest = substr(s, RLENGTH + 2)
        if (rest != "")
            objs[id] = rest
        return objs[id]
    }
    return s
}
/^ob=/ { ob = obj_of(substr($0, 4)); next }
/^cob=/ { obj_of(substr($0, 5)); next }
/^fn=/ { fn = name_of(substr($0, 4)); next }
/^cfn=/ { cfn = name_of(substr($0, 5)); next }
/^calls=/ {
    skip = 1
    n = substr($1, 7) + 0
    base = cfn
    sub(/\(.*$/, "", base)
    if (base == count)
        ncalls += n
    next
}
/^[0-9+*-]/ {
    if (skip) { skip = 0; next }
    self[ob] += $2
    fself[fn] += $2
    total += $2
    next
}
END {
    for (o in self)
        printf "object %d %s\n", self[o], o
    printf "calls %d\n", ncalls
    printf "total %d\n", total
    if (top > 0) {
        for (f in fself)
            printf "fn %d %s\n", fself[f], f | "sort -k2,2nr | head -" top
        close("sort -k2,2nr | head -" top)
    }
}
