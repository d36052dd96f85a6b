/* The dashboard templates, built into the program as read-only data. */
  .section .rodata.zz_dashboard_templates,"a",@progbits
#define TEMPLATE(sym, file) \
  .balign 16; .globl sym; .hidden sym; .type sym, @object; sym: .incbin file; .byte 0; .size sym, . - sym

TEMPLATE(zz_template_daily_digest, "daily-digest.md")
TEMPLATE(zz_template_metrics_observability, "metrics-observability.md")
TEMPLATE(zz_template_daily_brief, "daily-brief.md")
TEMPLATE(zz_template_projects, "projects.md")
TEMPLATE(zz_template_productivity, "productivity.md")
TEMPLATE(zz_template_habits_and_health, "habits-and-health.md")
TEMPLATE(zz_template_reading, "reading.md")
TEMPLATE(zz_template_knowledge_hub, "knowledge-hub.md")
TEMPLATE(zz_template_google_workspace_today, "google-workspace-today.md")
TEMPLATE(zz_template_apple_reminders_focus, "apple-reminders-focus.md")
TEMPLATE(zz_template_tech_and_research_pulse, "tech-and-research-pulse.md")

  .section .note.GNU-stack,"",@progbits
