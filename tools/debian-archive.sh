# Where this machine's apt sources fetch its Debian release from; sourced by
# the scripts that fetch another release's packages or sources through the
# same archive.

# debian_archive_uris: one line per URI of the machine's apt sources that
# serve its release itself (not its -updates or -security suites), as apt's
# downloaded lists say.
debian_archive_uris() {
  local codename
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  [ -n "$codename" ] || return 0
  apt-get indextargets --format '$(REPO_URI)' 'Label: Debian' \
    "Codename: $codename" 2>/dev/null | sort -u
}
