// The content of each settings section, by section id.
import type { Component } from 'vue'
import LocalVaults from './LocalVaults.vue'
import DocsProvider from './DocsProvider.vue'
import GoogleSection from './GoogleSection.vue'
import IntegrationsSection from './IntegrationsSection.vue'
import PermissionsSection from './PermissionsSection.vue'
import AppearanceSection from './AppearanceSection.vue'
import MeetingsSection from './MeetingsSection.vue'
import ICloudSection from './ICloudSection.vue'
import RemindersSection from './RemindersSection.vue'
import RemindersSyncSection from './RemindersSyncSection.vue'
import BackupSection from './BackupSection.vue'
import EncryptionSection from './EncryptionSection.vue'
import AboutSection from './AboutSection.vue'
import AISection from './AISection.vue'
import TranscriptionSection from './TranscriptionSection.vue'

export const sectionComponents: Record<string, Component> = {
  vaults: LocalVaults,
  provider: DocsProvider,
  google: GoogleSection,
  ai: AISection,
  transcription: TranscriptionSection,
  integrations: IntegrationsSection,
  permissions: PermissionsSection,
  appearance: AppearanceSection,
  meetings: MeetingsSection,
  icloud: ICloudSection,
  reminders: RemindersSection,
  'reminders-sync': RemindersSyncSection,
  backup: BackupSection,
  encryption: EncryptionSection,
  about: AboutSection,
}
