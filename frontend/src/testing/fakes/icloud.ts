// STAND-IN(icloud): a connected iCloud document store once `icloud` is set;
// without an account the status operations answer false and the rest
// "<Name> is unavailable in this session". Calendars, reminders and Apple
// Reminders sync are not in this session.
import type { ICloudDoc, ICloudFolder } from '../../api/icloud'
import { icloudOperations } from '../../api/icloud'
import type { FakeBackend } from '../fakeBackend'
import { armor, routed, unavailable, type Answers, type Handlers } from './support'

export class FakeICloud {
  connected = true
  userRecordName = '_fake-user'
  docs: (ICloudDoc & { folderId: string })[] = []
  folders: ICloudFolder[] = []
  private seq = 0
  private tags = 0

  private nextTag(): string {
    return `tag-${++this.tags}`
  }

  handlers(): Handlers {
    const need = (id: string) => {
      const d = this.docs.find((x) => x.id === id)
      if (!d) throw new Error(`icloud docs: record ${id} not found`)
      return d
    }
    return {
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
  return { ...unavailable(names), ICloudAuthConfigured: () => false, ICloudAuthStatus: () => false, IsICloudDocEncrypted: () => false }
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
