# Dashboards: their web hosts, services and pages, and the day's brief.

zz_node_test(dashboard_hosts_testhost tests/e2e/dashboard_hosts.test.mjs TIMEOUT 60)

# Dashboards over a fixture vault and the fake Google server, the Google
# token in a private credential store.
zz_node_test(dashboards_testhost tests/e2e/dashboards.test.mjs IN_KEYRING TIMEOUT 120)
zz_node_test(dashboard_services_testhost tests/e2e/dashboard_services.test.mjs IN_KEYRING TIMEOUT 120)

# The day-planning operations through the test host on a copy of the
# daily-brief template.
zz_node_test(daily_testhost tests/e2e/daily.test.mjs TIMEOUT 120)

# The widget editor and the live data wizard in Chromium against the test
# host and the fake Google server (frontend/e2e), the token in a private
# credential store.
zz_node_test(dashboards_browser_testhost frontend/e2e/dashboards.testhost.mjs BROWSER IN_KEYRING TIMEOUT 180)
# The dashboards list, its new-dashboard panel and switcher, and the Health
# entry of Automations & Sync in Chromium against the test host.
zz_node_test(dashboards_list_browser_testhost frontend/e2e/dashboards-list.testhost.mjs BROWSER TIMEOUT 180)
# The dashboard page: every card type, the setup, tick, day, customize and
# drawer paths, the offers, health cards after an Apple Health import, and
# the 40-card paint figure.
zz_node_test(dashboard_page_browser_testhost frontend/e2e/dashboard-page.testhost.mjs BROWSER IN_KEYRING
  TIMEOUT 240)
