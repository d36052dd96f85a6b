// STAND-IN(icloud): a connected iCloud document store once `icloud` is set,
// and, once its `caldav` is on, a CalDAV account with one calendar and one
// reminder list kept in memory (ETags checked as the server checks them);
// without an account the status operations answer false and the rest
// "<Name> is unavailable in this session". Apple Reminders sync is not in
// this session.
import type { ICloudCalendar, ICloudDoc, ICloudEvent, ICloudFolder, ICloudReminder } from '../../api/icloud'
import { icloudOperations } from '../../api/icloud'
import type { FakeBackend } from '../fakeBackend'
import { armor, routed, unavailable, type Answers, type Handlers } from './support'

export class FakeICloud {
  connected = true
  userRecordName = '_fake-user'
  docs: (ICloudDoc & { folderId: string })[] = []
  folders: ICloudFolder[] = []
  /** The CalDAV account: off until a test turns it on. */
  caldav = false
  calendars: ICloudCalendar[] = [{ path: '/fake/calendar/', name: 'Calendar' }]
  reminderLists: ICloudCalendar[] = [{ path: '/fake/reminders/', name: 'Reminders' }]
  events: ICloudEvent[] = []
  reminders: ICloudReminder[] = []
  private seq = 0
  private tags = 0

  private nextTag(): string {
    return `tag-${++this.tags}`
  }

  private caldavHandlers(): Handlers {
    const account = () => {
      if (!this.caldav) throw new Error('no iCloud account connected: secret not found')
    }
    const tag = () => `etag-${++this.seq}`
    const current = <T extends { path: string; etag?: string }>(all: T[], given: T, what: string) => {
      const found = all.find((x) => x.path === given.path)
      if (!found) throw new Error(`failed to ${what}: icloud: remote calendar object no longer exists`)
      if (found.etag !== given.etag) throw new Error(`failed to ${what}: icloud: remote calendar object changed since it was last read`)
      return found
    }
    return {
      ICloudStatus: () => this.caldav,
      ICloudConnectedAppleID: () => (this.caldav ? 'fake@example.com' : ''),
      ICloudListCalendars: () => (account(), this.calendars),
      ICloudListReminderLists: () => (account(), this.reminderLists),
      ICloudListEvents: (calendar: string, start: string, end: string) => {
        account()
        const from = Date.parse(start)
        const to = Date.parse(end)
        return this.events.filter((e) => e.path.startsWith(calendar) && Date.parse(e.end) > from && Date.parse(e.start) < to)
      },
      ICloudCreateEvent: (calendar: string, e: ICloudEvent) => {
        account()
        const uid = e.uid || `fake-${++this.seq}`
        const made = { ...e, uid, path: `${calendar.replace(/\/$/, '')}/${uid}.ics`, etag: tag() }
        this.events.push(made)
        return made
      },
      ICloudUpdateEvent: (e: ICloudEvent) => {
        account()
        const found = current(this.events, e, 'update event')
        const etag = tag()
        for (const x of this.events) if (x.path === found.path) x.etag = etag
        Object.assign(found, { ...e, etag })
        return { ...e, etag }
      },
      ICloudDeleteEvent: (path: string) => void (account(), (this.events = this.events.filter((e) => e.path !== path))),
      ICloudListReminders: (list: string) => (account(), this.reminders.filter((r) => r.path.startsWith(list))),
      ICloudCreateReminder: (list: string, r: ICloudReminder) => {
        account()
        const uid = r.uid || `fake-${++this.seq}`
        const made = { ...r, uid, path: `${list.replace(/\/$/, '')}/${uid}.ics`, etag: tag() }
        this.reminders.push(made)
        return made
      },
      ICloudCompleteReminder: (r: ICloudReminder) => {
        account()
        return Object.assign(current(this.reminders, r, 'complete reminder'), { completed: true, etag: tag() })
      },
      ICloudDeleteReminder: (path: string) => void (account(), (this.reminders = this.reminders.filter((r) => r.path !== path))),
      SyncHubSyncICloudCalDAVReminders: (req: { listNameOrPath: string }) => {
        account()
        const list = this.reminderLists.find((l) => l.path === req.listNameOrPath || l.name.toLowerCase() === req.listNameOrPath.trim().toLowerCase())
        if (!list) throw new Error(`icloud CalDAV reminder list not found: "${req.listNameOrPath}"`)
        const count = this.reminders.filter((r) => r.path.startsWith(list.path)).length
        return { listPath: list.path, listName: list.name, created: count, updated: 0, deleted: 0, skipped: 0 }
      },
    }
  }

  handlers(): Handlers {
    const need = (id: string) => {
      const d = this.docs.find((x) => x.id === id)
      if (!d) throw new Error(`icloud docs: record ${id} not found`)
      return d
    }
    return {
      ...this.caldavHandlers(),
      ICloudAuthConfigured: () => true,
      ICloudAuthStatus: () => this.connected,
      ICloudAuthConnect: () => void (this.connected = true),
      ICloudAuthDisconnect: () => void (this.connected = false),
      ICloudAuthCurrentUser: () => {
        if (!this.connected) throw new Error('no iCloud account connected: icloud: re-authentication required')
        return { userRecordName: this.userRecordName }
      },
      ICloudDocsList: (folder: string) => this.docs.filter((d) => d.folderId === folder),
      ICloudDocsGet: (id: string) => need(id),
      ICloudDocsCreate: (title: string, folderId: string) => {
        const d = { id: `ck-${++this.seq}`, title, folderId, recordChangeTag: this.nextTag() }
        this.docs.push(d)
        return d
      },
      ICloudDocsRename: (id: string, title: string) => Object.assign(need(id), { title }),
      ICloudDocsMove: (id: string, folderId: string) => Object.assign(need(id), { folderId }),
      // A save carrying a tag is refused once the document moved on; it
      // answers the new tag.
      ICloudDocsUpdateContent: (id: string, content: string, tag?: string | null) => {
        const d = need(id)
        if (tag && tag !== d.recordChangeTag) throw new Error(`icloud docs: record ${id} changed since it was last fetched`)
        d.content = content
        return (d.recordChangeTag = this.nextTag())
      },
      ICloudDocsTrash: (id: string) => void (this.docs = this.docs.filter((d) => d.id !== id)),
      EncryptICloudDoc: (id: string) => {
        const d = need(id)
        if ((d.content ?? '').startsWith(armor)) return
        d.content = `${armor}\n${d.content ?? ''}`
        d.recordChangeTag = this.nextTag()
      },
      DecryptICloudDoc: (id: string) => {
        const d = need(id)
        if (!(d.content ?? '').startsWith(armor)) return
        d.content = d.content!.replace(`${armor}\n`, '')
        d.recordChangeTag = this.nextTag()
      },
      IsICloudDocEncrypted: (id: string) => (need(id).content ?? '').startsWith(armor),
      OpenAppleWorkspaceApp: () => null,
      ICloudDriveListChildren: (parent: string) => this.folders.filter((f) => (f.parentId ?? '') === parent),
      ICloudDriveCreateFolder: (name: string, parentId: string) => {
        const f = { id: `cf-${++this.seq}`, name, parentId }
        this.folders.push(f)
        return f
      },
    }
  }
}

export class ICloudFake {
  /** A connected iCloud document store, or none. */
  icloud: FakeICloud | null = null
}

/** The store's operations without an account. */
function offline(names: string[]): Handlers {
  return {
    ...unavailable(names),
    ICloudAuthConfigured: () => false,
    ICloudAuthStatus: () => false,
    IsICloudDocEncrypted: () => false,
    ICloudStatus: () => false,
    ICloudConnectedAppleID: () => '',
  }
}

export function icloudAnswers(b: FakeBackend): Answers {
  return {
    App: {
      ...unavailable(Object.keys(icloudOperations)),
      ICloudStatus: () => false,
      ICloudConnectedAppleID: () => '',
      ...routed(() => b.icloud?.handlers() ?? null, new FakeICloud().handlers(), offline),
    },
  }
}
